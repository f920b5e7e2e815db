#!/usr/bin/env bash
# Renders the site's stylesheets with xsltproc over small documents, with the
# parameters that the service passes, and checks what the pages must hold:
# well-formed output that begins with its root element, valid XHTML 1.0
# Transitional behind the service's prolog, no empty element
# that a browser would read as an open tag, stored text escaped, only the
# user's own entries, administrator links for administrators only, the
# vCard text byte for byte, "$" doubled in WML, and a client script and
# style without the characters that a page written as XML would escape.
#
# Usage: site_xslt.sh SITE_DIR
set -u
site=${1:?usage: site_xslt.sh SITE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
# check NAME COMMAND...: one test; the command's status decides.
check() {
  local name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}
contains() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }

cat > "$work/base.xml" <<'EOF'
<?xml version="1.0" encoding="ISO-8859-1"?>
<xBase>
  <vCard><N><FAMILY>M&#252;ller &lt;&amp;&gt;</FAMILY><GIVEN>J&#252;rgen</GIVEN></N><FN>J&#252;rgen M&#252;ller &lt;&amp;&gt;</FN><TEL><NUMBER>+49 30 1234</NUMBER><CELL/><VOICE/></TEL><EMAIL><USERID>jm@example.org</USERID><PREF/><INTERNET/></EMAIL><ORG><ORGNAME>ACME $5</ORGNAME><ORGUNIT>Sales</ORGUNIT><ORGUNIT>East</ORGUNIT></ORG><NOTE>A note that is long enough to be folded: it goes on and on until the line is longer than seventy-five characters.</NOTE><OWNER>ann</OWNER><ID>45000000000001</ID></vCard>
  <vCard><FN>Bob's own</FN><OWNER>bob</OWNER><ID>45000000000002</ID></vCard>
  <vCard><FN>Planted by bob</FN><OWNER>ann</OWNER><OWNER>bob</OWNER><ID>45000000000003</ID></vCard>
  <vCard><N><FAMILY>Adams</FAMILY></N><FN>Zoe Adams</FN><URL>javascript:alert(1)</URL><OWNER>ann</OWNER><ID>45000000000004</ID></vCard>
</xBase>
EOF
cat > "$work/user.xml" <<'EOF'
<?xml version="1.0" encoding="ISO-8859-1"?>
<xUser>
  <User><USER>ann</USER><PASSWORD>$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA</PASSWORD><NAME>Ann</NAME><ADMIN/></User>
  <User><USER>bob</USER><PASSWORD>$argon2id$v=19$m=8,t=1,p=1$c2FsdA$Ym9i</PASSWORD><NAME>Bob</NAME></User>
</xUser>
EOF
cat > "$work/config.xml" <<'EOF'
<?xml version="1.0" encoding="ISO-8859-1"?>
<xConfig><ServiceProviderPort>9555</ServiceProviderPort><SiteName>Home</SiteName></xConfig>
EOF

xhtml_prolog='<?xml version="1.0" encoding="ISO-8859-1"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "DTD/xhtml1-transitional.dtd">'

admin=(--stringparam USER ann --stringparam NAME Ann --stringparam ADMIN true --stringparam VERSION "Veltrin V1.0.1")
plain=(--stringparam USER bob --stringparam NAME Bob --stringparam VERSION "Veltrin V1.0.1")

# render OUT STYLESHEET DOCUMENT PARAMS...
render() {
  local out=$1 xsl=$2 doc=$3
  shift 3
  xsltproc "$@" "$site/$xsl" "$doc" > "$work/$out" 2> "$work/$out.err"
}

# Every page renders, is well-formed and begins with its root element.
pages=(
  "list.htm veltrin/index.htm.xsl base.xml"
  "entry.htm veltrin/entry.htm.xsl base.xml --stringparam id 45000000000001"
  "edit.htm veltrin/edit.htm.xsl base.xml --stringparam id 45000000000001"
  "new.htm veltrin/edit.htm.xsl base.xml"
  "imported.htm veltrin/importedmsg.htm.xsl base.xml"
  "users.htm user/index.htm.xsl user.xml"
  "useredit.htm user/edit.htm.xsl user.xml --stringparam login bob"
  "config.htm config/index.htm.xsl config.xml"
  "list.wml veltrin/index.wml.xsl base.xml"
  "entry.wml veltrin/entry.wml.xsl base.xml --stringparam id 45000000000001"
)
for row in "${pages[@]}"; do
  read -r out xsl doc extra <<< "$row"
  # shellcheck disable=SC2086
  if render "$out" "$xsl" "$work/$doc" "${admin[@]}" $extra; then
    pass
  else
    fail "$xsl does not render: $(cat "$work/$out.err")"
    continue
  fi
  check "$out is well-formed" xmllint --noout --nonet "$work/$out"
  case $out in
    *.htm) root='<html' ;;
    *.wml) root='<wml>' ;;
  esac
  check "$out begins with $root" test "$(head -c ${#root} "$work/$out")" = "$root"
  # An element without content is written as <x/>; in HTML only void
  # elements may be written so. The page, behind the service's prolog, is
  # valid XHTML 1.0 Transitional (the DTD comes from the local catalog).
  if [[ $out == *.htm ]]; then
    { printf '%s' "$xhtml_prolog"; cat "$work/$out"; } > "$work/$out.xhtml"
    check "$out is valid XHTML 1.0 Transitional" \
      bash -c "xmllint --valid --nonet --noout '$work/$out.xhtml' 2>&1 | head -5; exit \${PIPESTATUS[0]}"
    check "$out has no empty non-void element" \
      bash -c "! grep -oE '<[a-zA-Z]+[^<>]*/>' '$work/$out' | grep -vE '^<(meta|img|input|br|hr|link)[ />]'"
  fi
done

# Stored text stays text: escaped in the list, the entry and the edit form.
check "list escapes the name" contains "$work/list.htm" 'J&#252;rgen M&#252;ller &lt;&amp;&gt;</span>'
check "edit form escapes the value" contains "$work/edit.htm" 'id="f-family" value="M&#252;ller &lt;&amp;&gt;"'
check "a script address is no link" contains "$work/list.htm" 'Zoe Adams'
render adams.htm veltrin/entry.htm.xsl "$work/base.xml" "${admin[@]}" --stringparam id 45000000000004
check "a script address is no link" contains "$work/adams.htm" '<dd>javascript:alert(1)</dd>'
check "no stylesheet copies nodes or disables escaping" \
  bash -c "! grep -rlE 'copy-of|disable-output-escaping' '$site' --include='*.xsl'"

# The list shows the user's own entries, sorted by family name, and no entry
# whose last OWNER is someone else.
check "list is sorted and holds own entries only" test \
  "$(grep -oE 'class="nm">[^<]*' "$work/list.htm" | cut -d'>' -f2 | tr '\n' '|')" = \
  'Zoe Adams|J&#252;rgen M&#252;ller &lt;&amp;&gt;|'
render search.htm veltrin/index.htm.xsl "$work/base.xml" "${admin[@]}" --stringparam q 'MULLER'
check "search folds case and accents" test \
  "$(grep -oE 'class="nm">[^<]*' "$work/search.htm" | cut -d'>' -f2 | tr '\n' '|')" = \
  'J&#252;rgen M&#252;ller &lt;&amp;&gt;|'

# Administrator links only for administrators; the version in the footer.
check "admin sees the users link" contains "$work/list.htm" 'href="../user/index.htm"'
render bob.htm veltrin/index.htm.xsl "$work/base.xml" "${plain[@]}"
check "a user does not see the users link" lacks "$work/bob.htm" '../user/index.htm'
check "a user does not see the settings link" lacks "$work/bob.htm" '../config/index.htm'
check "footer shows the version" contains "$work/bob.htm" '<span class="version">Veltrin V1.0.1</span>'

# The users page carries the stored hash in a hidden field only.
check "stored hash is carried" contains "$work/useredit.htm" \
  '<input type="hidden" id="u-stored" value="$argon2id$v=19$m=8,t=1,p=1$c2FsdA$Ym9i"/>'
check "the edit posts the user by login" contains "$work/useredit.htm" \
  '<input type="hidden" name="xPath" value="/xUser/User[USER='"'"'bob'"'"']"/>'

# The import page says what the upload did, from the counts in its address;
# without them it claims nothing. Each case: added, skipped, then the
# heading and the notices, joined by "|".
while IFS='|' read -r added skipped expected; do
  render importmsg.htm veltrin/importedmsg.htm.xsl "$work/base.xml" "${admin[@]}" \
    --stringparam added "$added" --stringparam skipped "$skipped"
  check "import page for added=$added skipped=$skipped" test \
    "$(grep -oE '<h1>[^<]*</h1>|<p class="(notice|error)">[^<]*</p>' "$work/importmsg.htm" | sed -E 's/<[^>]*>//g' | tr '\n' '|')" = "$expected|"
done <<'EOF'
3|0|vCard file imported|3 entries added
1|2|vCard file imported|1 entry added|2 cards could not be read
0|4|Nothing imported|4 cards could not be read
0|1|Nothing imported|1 card could not be read
0|0|Nothing imported|No vCard was found in that file
||vCard import
2|x|vCard import
-1|0|vCard import
EOF

# Parameters that older imports left before a value are hidden; a text that
# only looks like one stays whole.
cat > "$work/params.xml" <<'EOF'
<xBase>
  <vCard><FN>CHARSET=UTF-8:Ann Old</FN><TITLE>Role=Admin:Ops</TITLE><NOTE>WLAN=guest:secret123</NOTE><OWNER>ann</OWNER><ID>7</ID></vCard>
</xBase>
EOF
render params.htm veltrin/entry.htm.xsl "$work/params.xml" "${admin[@]}" --stringparam id 7
check "a known parameter before a value is hidden" contains "$work/params.htm" '>Ann Old<'
check "a text that looks like a parameter stays whole" contains "$work/params.htm" 'WLAN=guest:secret123'
check "a title that looks like a parameter stays whole" contains "$work/params.htm" 'Role=Admin:Ops'

# WML: "$" starts a variable there, so stored text has it doubled.
check "WML doubles the dollar" contains "$work/entry.wml" 'ACME $$5'

# A note on the WAP card: a line break element between two lines, "$"
# doubled, however many lines it has.
{
  printf '<xBase><vCard><FN>N</FN><NOTE xml:space="preserve">'
  for i in $(seq 1 4000); do printf 'a$%d&#13;&#10;' "$i"; done
  printf 'end</NOTE><OWNER>ann</OWNER><ID>1</ID></vCard></xBase>'
} > "$work/lines.xml"
render lines.wml veltrin/entry.wml.xsl "$work/lines.xml" "${admin[@]}" --stringparam id 1
expected_lines=$(for i in $(seq 1 4000); do printf 'a$$%d<br/>' "$i"; done)
check "WML writes the lines of a note" contains "$work/lines.wml" "<b>N</b><br/>${expected_lines}end<br/></p>"

# vCard 3.0 text in UTF-8, byte for byte: CR LF, bare type parameters,
# every line whole (the service folds them), no OWNER or ID.
render one.vcf veltrin/entry.vcf.xsl "$work/base.xml" "${admin[@]}" --stringparam id 45000000000001
printf '%s\r\n' \
  'BEGIN:VCARD' \
  'VERSION:3.0' \
  'N:M'$'\xc3\xbc''ller <&>;J'$'\xc3\xbc''rgen;;;' \
  'FN:J'$'\xc3\xbc''rgen M'$'\xc3\xbc''ller <&>' \
  'TEL;TYPE=CELL;TYPE=VOICE:+49 30 1234' \
  'EMAIL;TYPE=PREF;TYPE=INTERNET:jm@example.org' \
  'ORG:ACME $5;Sales,East' \
  'NOTE:A note that is long enough to be folded: it goes on and on until the line is longer than seventy-five characters.' \
  'END:VCARD' > "$work/expected.vcf"
check "entry.vcf is the expected vCard" cmp -s "$work/one.vcf" "$work/expected.vcf"
render all.vcf veltrin/all.vcf.xsl "$work/base.xml" "${plain[@]}"
check "all.vcf holds the entries whose last OWNER is the user" test \
  "$(tr -d '\r' < "$work/all.vcf" | grep '^FN:' | tr '\n' '|')" = "FN:Bob's own|FN:Planted by bob|"

# Values are escaped: backslash, comma and semicolon get a backslash, a line
# break (CR LF, CR or LF) becomes \n; URLs are written as they are; a long
# line stays whole. Also in a
# document without white space between its elements (as the service holds
# it), where only the values can hold line breaks. Each case: the children
# of an entry, then its content lines between VERSION and END, joined by "|".
while IFS='|' read -r children expected; do
  printf '<xBase><vCard>%s<OWNER>ann</OWNER><ID>1</ID></vCard></xBase>' "$children" > "$work/tight.xml"
  for page in all entry; do
    render tight.vcf "veltrin/$page.vcf.xsl" "$work/tight.xml" "${admin[@]}" --stringparam id 1
    check "$page.vcf writes <$children> as <$expected>" \
      test "$(tr -d '\r' < "$work/tight.vcf" | sed '1,2d;$d' | tr '\n' '|')" = "$expected|"
  done
done <<'EOF'
<NOTE>a&#10;b&#13;&#10;c&#13;d&#9;e</NOTE>|NOTE:a\nb\nc\nd	e
<NOTE>a b  c</NOTE>|NOTE:a b  c
<NOTE>a&#10;b,c&#13;&#10;d;e&#13;f\g</NOTE>|NOTE:a\nb\,c\nd\;e\nf\\g
<NOTE>x, y; z\w \n</NOTE>|NOTE:x\, y\; z\\w \\n
<N><FAMILY>Richter, James</FAMILY><GIVEN>A;B</GIVEN><SUFFIX>\</SUFFIX></N>|N:Richter\, James;A\;B;;;\\
<FN>&#917;&#955;&#941;&#957;&#951; &#1046;&#1077;&#1085;&#1103; 山田 &#128512;</FN>|FN:Ελένη Женя 山田 😀
<ADR><HOME/><STREET>Street 512;</STREET><LOCALITY>Bern</LOCALITY><CTRY>Schweiz</CTRY></ADR>|ADR;TYPE=HOME:;;Street 512\;;Bern;;;Schweiz
<ADR><STREET>Main St 1&#10;Floor 2</STREET></ADR>|ADR:;;Main St 1\nFloor 2;;;;
<TEL><NUMBER>+1 555,,12</NUMBER><WORK/></TEL><EMAIL><USERID>a;b@x</USERID></EMAIL>|TEL;TYPE=WORK:+1 555\,\,12|EMAIL:a\;b@x
<LABEL><HOME/><LINE>1 Road&#13;&#10;Town</LINE></LABEL>|LABEL;TYPE=HOME:1 Road\nTown
<ORG><ORGNAME>Smith, Jones</ORGNAME><ORGUNIT>R;D</ORGUNIT><ORGUNIT>Lab</ORGUNIT></ORG>|ORG:Smith\, Jones;R\;D,Lab
<CATEGORIES><KEYWORD>a,b</KEYWORD><KEYWORD>c</KEYWORD></CATEGORIES><NICKNAME>Johny,JayJay</NICKNAME>|CATEGORIES:a\,b,c|NICKNAME:Johny\,JayJay
<URL>http://example.org/a,b;c</URL><SORTSTR>S;T</SORTSTR>|URL:http://example.org/a,b;c|SORT-STRING:S\;T
<FN>Plain</FN><NOTE>a,b</NOTE><TEL><NUMBER>1</NUMBER><HOME/></TEL>|FN:Plain|NOTE:a\,b|TEL;TYPE=HOME:1
<NOTE>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</NOTE>|NOTE:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
<NOTE>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy</NOTE>|NOTE:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy
<TEL><NUMBER>1111111111111111111111111111111111111111111111111111111111111</NUMBER><HOME/></TEL>|TEL;TYPE=HOME:1111111111111111111111111111111111111111111111111111111111111
<TEL><NUMBER>11111111111111111111111111111111111111111111111111111111111112</NUMBER><HOME/></TEL>|TEL;TYPE=HOME:11111111111111111111111111111111111111111111111111111111111112
EOF

# A long value with escapes and blanks is one line.
printf '<xBase><vCard><NOTE>%s,b c</NOTE><OWNER>ann</OWNER></vCard></xBase>' "$(printf 'a%.0s' {1..69})" > "$work/fold.xml"
render fold.vcf veltrin/all.vcf.xsl "$work/fold.xml" "${admin[@]}"
check "a long escaped value is one line" test \
  "$(tr -d '\r' < "$work/fold.vcf" | sed '1,2d;$d' | tr '\n' '|')" = "NOTE:$(printf 'a%.0s' {1..69})\\,b c|"
# A value with thousands of characters to escape renders whole.
printf '<xBase><vCard><NOTE>%s</NOTE><OWNER>ann</OWNER></vCard></xBase>' "$(printf 'a;%.0s' {1..5000})" > "$work/many.xml"
render many.vcf veltrin/all.vcf.xsl "$work/many.xml" "${admin[@]}"
check "thousands of escapes in one value" test \
  "$(tr -d '\r' < "$work/many.vcf" | sed '1,2d;$d' | tr '\n' '|')" = "NOTE:$(printf 'a\\;%.0s' {1..5000})|"

# Very long values and cards with very many properties render whole: a note
# of 300,000 characters, with and without escapes, and a card of 100,000
# telephone numbers (the lines of one card are appended in place, not
# copied anew for each line).
long=$(head -c 300000 /dev/zero | tr '\0' 'a')
keywords=$(head -c 150000 /dev/zero | sed 's/\x0/b,/g')
printf '<xBase><vCard><NOTE>%s</NOTE><CATEGORIES><KEYWORD>%s</KEYWORD></CATEGORIES><OWNER>ann</OWNER></vCard></xBase>' "$long" "$keywords" > "$work/long.xml"
render long.vcf veltrin/all.vcf.xsl "$work/long.xml" "${admin[@]}"
check "a note of 300,000 characters" test \
  "$(tr -d '\r' < "$work/long.vcf" | sed '1,2d;$d' | tr '\n' '|')" = "NOTE:$long|CATEGORIES:$(printf '%s' "$keywords" | sed 's/,/\\,/g')|"
awk 'BEGIN { printf "<xBase><vCard>"; for (i = 0; i < 100000; i++) printf "<TEL><NUMBER>%d</NUMBER><HOME/></TEL>", i; printf "<OWNER>ann</OWNER></vCard></xBase>" }' > "$work/tels.xml"
render tels.vcf veltrin/all.vcf.xsl "$work/tels.xml" "${admin[@]}"
check "a card of 100,000 telephone numbers" test \
  "$(tr -d '\r' < "$work/tels.vcf" | sed '1,2d;$d' | md5sum)" = \
  "$(awk 'BEGIN { for (i = 0; i < 100000; i++) printf "TEL;TYPE=HOME:%d\n", i }' | md5sum)"

# Type words: every child but the property's own value parts, also words
# that are value parts of other properties.
printf '<xBase><vCard><TEL><NUMBER>1</NUMBER><HOME/><LINE/><USERID/></TEL><EMAIL><USERID>u@x</USERID><NUMBER/></EMAIL><OWNER>ann</OWNER><ID>1</ID></vCard></xBase>' > "$work/types.xml"
render types.vcf veltrin/all.vcf.xsl "$work/types.xml" "${admin[@]}"
check "all.vcf writes every type word" test \
  "$(tr -d '\r' < "$work/types.vcf" | grep -E '^(TEL|EMAIL)' | tr '\n' '|')" = \
  "TEL;TYPE=HOME;TYPE=LINE;TYPE=USERID:1|EMAIL;TYPE=NUMBER:u@x|"

# Script and style: no character that the page's XML writer may escape,
# and the script parses.
for name in script style; do
  cat > "$work/extract.xsl" <<EOF
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:h="http://www.w3.org/1999/xhtml">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:value-of select="//xsl:template[@name='$name']/h:*/xsl:text"/></xsl:template>
</xsl:stylesheet>
EOF
  xsltproc "$work/extract.xsl" "$site/veltrin/$name.xsl" > "$work/$name.txt"
  check "$name text is not empty" test -s "$work/$name.txt"
  check "$name text has no < > &" bash -c "! grep -q '[<>&]' '$work/$name.txt'"
  check "$name text is ASCII" bash -c "! LC_ALL=C grep -q '[^ -~]' '$work/$name.txt'"
done
cp "$work/script.txt" "$work/script.js"
check "script parses" node --check "$work/script.js"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
