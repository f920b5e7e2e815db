<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  The client script of every page, written at the end of the body.

  Pages are written as XML and sent as HTML, so the script text must not
  contain the characters ampersand, less-than or greater-than: in the page
  they may be entity references, which a browser does not decode inside a
  script element. The script builds them with String.fromCharCode and
  compares numbers with above().
  It uses only block comments and explicit semicolons, so that it survives
  any white-space folding, and only ASCII characters.

  What it does:
  - builds the XML record of the entry, user and setting forms from their
    fields, with every value escaped, and puts it into the form's XML field;
  - adds and removes rows of phone numbers and e-mail addresses;
  - asks before a delete;
  - sends an uploaded vCard file as it is, or as UTF-8 when it is in
    UTF-16, which the service cannot read.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:template name="script">
    <script type="text/javascript"><xsl:text>
(function () {
  "use strict";
  var AMP = String.fromCharCode(38);
  var LT = String.fromCharCode(60);
  var GT = String.fromCharCode(62);
  var NAME_RE = /^[A-Za-z_][A-Za-z0-9_.-]*$/;

  /* a greater than b */
  function above(a, b) { return Math.sign(a - b) === 1; }
  function byId(id) { return document.getElementById(id); }
  function val(id) { var e = byId(id); return e ? e.value.trim() : ""; }

  /* Characters beyond ASCII as numeric references, so that every post is
     plain ASCII whatever encoding the browser picks for the form. The
     upload marker word is broken up the same way, so that no record text
     makes the service read a post as a vCard upload. */
  function ascii(s) {
    s = s.replace(/[^\u0000-\u007f]/gu, function (c) { return AMP + "#" + c.codePointAt(0) + ";"; });
    return s.split("vcfupload").join(AMP + "#118;cfupload");
  }

  /* Text as XML character data. */
  function esc(s) {
    s = String(s).replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, "");
    s = s.replace(/[\ud800-\udfff]/gu, "");
    s = s.split(AMP).join(AMP + "amp;").split(LT).join(AMP + "lt;").split(GT).join(AMP + "gt;");
    s = s.split("\"").join(AMP + "quot;").split("'").join(AMP + "apos;");
    return ascii(s);
  }

  function el(name, text) { return LT + name + GT + esc(text) + LT + "/" + name + GT; }
  function emptyEl(name) { return LT + name + "/" + GT; }
  function open(name) { return LT + name + GT; }
  function close(name) { return LT + "/" + name + GT; }

  /* Type words of a phone, e-mail or address row: element names only. */
  function typeEls(text) {
    return String(text).split(/\s+/).filter(function (w) { return NAME_RE.test(w); }).map(emptyEl).join("");
  }

  function showError(form, text) {
    var box = form.querySelector(".form-error");
    if (!box) { window.alert(text); return; }
    box.textContent = text;
    box.classList.remove("hide");
    box.scrollIntoView({ block: "center" });
  }

  function rowsOf(containerId) {
    var c = byId(containerId);
    return c ? Array.prototype.slice.call(c.querySelectorAll(".row")) : [];
  }

  /* Entry form: the vCard record. */
  function entryXml() {
    var parts = {
      PREFIX: val("f-prefix"), GIVEN: val("f-given"), MIDDLE: val("f-middle"),
      FAMILY: val("f-family"), SUFFIX: val("f-suffix")
    };
    var person = [parts.PREFIX, parts.GIVEN, parts.MIDDLE, parts.FAMILY, parts.SUFFIX].filter(Boolean).join(" ");
    var org = val("f-org");
    var fn = val("f-fn") || person || org;
    if (!fn) { return null; }
    var x = open("vCard") + open("N");
    ["FAMILY", "GIVEN", "MIDDLE", "PREFIX", "SUFFIX"].forEach(function (k) {
      if (parts[k]) { x += el(k, parts[k]); }
    });
    x += close("N") + el("FN", fn);
    var units = val("f-unit").split(",").map(function (u) { return u.trim(); }).filter(Boolean);
    if (org || units.length) {
      x += open("ORG") + el("ORGNAME", org) + units.map(function (u) { return el("ORGUNIT", u); }).join("") + close("ORG");
    }
    if (val("f-title")) { x += el("TITLE", val("f-title")); }
    rowsOf("phones").forEach(function (r) {
      var v = r.querySelector("input").value.trim();
      if (v) { x += open("TEL") + el("NUMBER", v) + typeEls(r.querySelector("select").value) + close("TEL"); }
    });
    rowsOf("emails").forEach(function (r) {
      var v = r.querySelector("input").value.trim();
      if (v) { x += open("EMAIL") + el("USERID", v) + typeEls(r.querySelector("select").value) + close("EMAIL"); }
    });
    var adr = "";
    [["POBOX", "f-pobox"], ["EXTADR", "f-extadr"], ["STREET", "f-street"], ["LOCALITY", "f-locality"],
     ["REGION", "f-region"], ["PCODE", "f-pcode"], ["CTRY", "f-ctry"]].forEach(function (p) {
      if (val(p[1])) { adr += el(p[0], val(p[1])); }
    });
    if (adr) { x += open("ADR") + typeEls(val("f-adrtype")) + adr + close("ADR"); }
    [["BDAY", "f-bday"], ["URL", "f-url"]].forEach(function (p) {
      if (val(p[1])) { x += el(p[0], val(p[1])); }
    });
    /* The store keeps the text of an element marked xml:space="preserve"
       as it is; elsewhere it joins lines and blanks. */
    if (val("f-note")) { x += LT + "NOTE xml:space=\"preserve\"" + GT + esc(val("f-note")) + close("NOTE"); }
    x += ascii(byId("f-extras") ? byId("f-extras").value : "");
    if (val("f-id")) { x += el("ID", val("f-id")); }
    return x + close("vCard");
  }

  /* User form: the User record. The stored password hash goes back
     unchanged when no new password is typed. */
  function userXml(form) {
    var login = val("u-login").toLowerCase();
    if (!/^[a-z0-9._@-]+$/.test(login)) {
      return "Please enter a login name made of the letters a-z, digits and the characters . _ @ -";
    }
    var known = Array.prototype.slice.call(form.querySelectorAll("input.known-login")).map(function (e) { return e.value; });
    if (known.indexOf(login) !== -1) { return "There is already a user with the login name " + login + "."; }
    var pw1 = byId("u-pw1").value;
    var pw2 = byId("u-pw2").value;
    var stored = byId("u-stored") ? byId("u-stored").value : "";
    var password = stored;
    if (pw1 || pw2) {
      if (pw1 !== pw2) { return "The two passwords differ."; }
      if (!/^[\x21-\x7e]+( [\x21-\x7e]+)*$/.test(pw1)) {
        return "A password may hold letters a-z and A-Z, digits, punctuation and single blanks between them.";
      }
      password = pw1;
    }
    if (!password) { return "Please choose a password."; }
    var name = val("u-name") || login;
    var x = open("User") + el("USER", login) + el("PASSWORD", password) + el("NAME", name);
    if (byId("u-admin").checked) { x += emptyEl("ADMIN"); }
    x += ascii(byId("u-extras") ? byId("u-extras").value : "");
    if (val("u-id")) { x += el("ID", val("u-id")); }
    form.elements.XML.value = x + close("User");
    return "";
  }

  function settingXml(form) {
    var input = form.querySelector(".setting-value");
    var v = input.value.trim();
    if (form.querySelector(".setting-kind").value === "port") {
      if (!/^[0-9]{1,5}$/.test(v) || Number(v) === 0 || above(Number(v), 65535)) {
        return "Please enter a port number from 1 to 65535.";
      }
    } else if (!v) {
      return "Please enter a value.";
    }
    form.elements.XML.value = el(form.querySelector(".setting-element").value, v);
    return "";
  }

  /* ---- vCard files before the upload ----
     The service reads the file itself: UTF-8, Windows-1252 and the
     character sets that values declare, parameters, escapes, folded lines
     and grouped properties. The page sends the file as it is, with one
     exception the service cannot read: a file in UTF-16 (it begins with a
     byte-order mark) goes as UTF-8. */
  function utf16Encoding(bytes) {
    if (above(2, bytes.length)) { return ""; }
    if (bytes[0] === 0xff ? bytes[1] === 0xfe : false) { return "utf-16le"; }
    if (bytes[0] === 0xfe ? bytes[1] === 0xff : false) { return "utf-16be"; }
    return "";
  }

  function uploadSubmit(ev) {
    var form = ev.target;
    var input = form.querySelector("input[type=file]");
    var file = input.files[0];
    if (!file) { ev.preventDefault(); showError(form, "Please choose a vCard file first."); return; }
    if (!window.fetch || !window.TextDecoder || !window.TextEncoder || !file.arrayBuffer) { return; }
    ev.preventDefault();
    file.slice(0, 2).arrayBuffer().then(function (head) {
      var encoding = utf16Encoding(new Uint8Array(head));
      if (!encoding) { form.submit(); return null; }
      return file.arrayBuffer().then(function (buf) {
        var text = new TextDecoder(encoding).decode(buf);
        var data = new FormData(form);
        data.set(input.name, new Blob([new TextEncoder().encode(text)], { type: "text/x-vcard" }), file.name);
        return fetch(form.action, { method: "POST", body: data, credentials: "same-origin" }).then(function (res) {
          if (res.ok) { window.location.href = res.url; return null; }
          return res.text().then(function (t) { showError(form, t || "The upload failed."); });
        });
      });
    }).catch(function () { form.submit(); });
  }

  /* What the page's markup (XHTML 1.0) cannot say: keyboards for phone
     numbers and addresses, placeholders, no autofill of the user's own
     data into contacts, downloads. */
  function enhance() {
    [["im-email", "email"], ["im-tel", "tel"], ["im-url", "url"], ["im-numeric", "numeric"], ["im-plain", "text"]].forEach(function (m) {
      Array.prototype.slice.call(document.querySelectorAll("input." + m[0])).forEach(function (e) {
        e.inputMode = m[1];
        if (m[1] !== "tel") {
          if (m[1] !== "numeric") { e.setAttribute("autocapitalize", "none"); e.spellcheck = false; }
        }
      });
    });
    Array.prototype.slice.call(document.querySelectorAll("input.ph")).forEach(function (e) { e.placeholder = e.title; });
    Array.prototype.slice.call(document.querySelectorAll("#entry-form input, #user-form input, .template input")).forEach(function (e) {
      e.autocomplete = e.type === "password" ? "new-password" : "off";
    });
    Array.prototype.slice.call(document.querySelectorAll("a.dl")).forEach(function (a) { a.download = ""; });
  }
  enhance();

  document.addEventListener("submit", function (ev) {
    var form = ev.target;
    var confirmation = form.querySelector("input.confirm");
    if (confirmation) {
      if (!window.confirm(confirmation.value)) { ev.preventDefault(); }
      return;
    }
    var error = "";
    if (form.id === "entry-form") {
      var xml = entryXml();
      if (xml === null) { error = "Please enter a name or an organisation."; }
      else { form.elements.XML.value = xml; }
    } else if (form.id === "user-form") {
      error = userXml(form);
      if (!error) {
        if (val("u-self") === "true") {
          if (!byId("u-admin").checked) {
            if (!window.confirm("Without administrator rights you can no longer open the users and settings pages. Save anyway?")) {
              ev.preventDefault();
              return;
            }
          }
        }
      }
    } else if (form.classList.contains("setting-form")) {
      error = settingXml(form);
    } else if (form.id === "upload-form") {
      uploadSubmit(ev);
      return;
    }
    if (error) { ev.preventDefault(); showError(form, error); }
  });

  document.addEventListener("click", function (ev) {
    var add = ev.target.closest("button.add");
    if (add) {
      var list = add.id.replace(/^add-/, "");
      var row = byId("tpl-" + list).firstElementChild.cloneNode(true);
      byId(list).appendChild(row);
      row.querySelector("input").focus();
      ev.preventDefault();
      return;
    }
    var remove = ev.target.closest("button.remove");
    if (remove) {
      remove.closest(".row").remove();
      ev.preventDefault();
    }
  });
})();
</xsl:text></script>
  </xsl:template>

</xsl:stylesheet>
