<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  The form that adds an entry (no parameter id) or edits one of the
  signed-in user's entries (parameter id). The client script builds the
  entry's XML from the fields and posts it as XML with Command insert or
  edit; elements that the form does not show travel in a hidden field as
  XML text, so an edit keeps them.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="common.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:param name="id" select="''"/>

  <xsl:variable name="entry" select="/*/vCard[ID = $id][OWNER[last()] = $USER][1]"/>
  <xsl:variable name="editing" select="boolean($entry)"/>

  <xsl:template match="/">
    <html xml:lang="en" lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title">
          <xsl:choose>
            <xsl:when test="$editing">Edit entry</xsl:when>
            <xsl:otherwise>New entry</xsl:otherwise>
          </xsl:choose>
        </xsl:with-param>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar"/>
        <div class="main">
          <xsl:choose>
            <xsl:when test="string($id) and not($editing)">
              <p><a href="index.htm">&#171; All contacts</a></p>
              <p class="error">This entry does not exist, or it is not one of yours.</p>
            </xsl:when>
            <xsl:when test="$editing">
              <xsl:for-each select="$entry">
                <xsl:call-template name="form"/>
              </xsl:for-each>
            </xsl:when>
            <xsl:otherwise>
              <!-- A new entry: the same form over no entry at all. -->
              <xsl:for-each select="/*">
                <xsl:call-template name="form"/>
              </xsl:for-each>
            </xsl:otherwise>
          </xsl:choose>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

  <!-- The form; the context node is the entry, or the document element for
       a new entry (which has none of an entry's fields). -->
  <xsl:template name="form">
    <xsl:variable name="record-id" select="normalize-space(ID)"/>
    <xsl:variable name="literal">
      <xsl:call-template name="xpath-literal">
        <xsl:with-param name="value" select="$record-id"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="parts">
      <xsl:call-template name="name-from-parts"/>
    </xsl:variable>
    <xsl:variable name="fn">
      <xsl:call-template name="plain"><xsl:with-param name="text" select="string(FN[1])"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="extras">
      <xsl:if test="$editing">
        <xsl:apply-templates mode="serialize" select="*[not(self::OWNER or self::ID or self::TEL or self::EMAIL
            or self::N[not(preceding-sibling::N)] or self::FN[not(preceding-sibling::FN)]
            or self::ORG[not(preceding-sibling::ORG)] or self::TITLE[not(preceding-sibling::TITLE)]
            or self::ADR[not(preceding-sibling::ADR)] or self::BDAY[not(preceding-sibling::BDAY)]
            or self::URL[not(preceding-sibling::URL)] or self::NOTE[not(preceding-sibling::NOTE)])]"/>
      </xsl:if>
    </xsl:variable>

    <p>
      <xsl:choose>
        <xsl:when test="$editing"><a href="entry.htm?id={$record-id}">&#171; Back to the entry</a></xsl:when>
        <xsl:otherwise><a href="index.htm">&#171; All contacts</a></xsl:otherwise>
      </xsl:choose>
    </p>
    <h1>
      <xsl:choose>
        <xsl:when test="$editing">Edit entry</xsl:when>
        <xsl:otherwise>New entry</xsl:otherwise>
      </xsl:choose>
    </h1>
    <noscript><p class="error">This form needs JavaScript to save the entry.</p></noscript>

    <form id="entry-form" method="post" action="index.htm">
      <xsl:choose>
        <xsl:when test="$editing">
          <input type="hidden" name="xPath" value="/*/vCard[ID={$literal}]"/>
          <input type="hidden" name="Command" value="edit"/>
          <input type="hidden" name="Redirect" value="entry.htm?id={$record-id}&amp;done=saved"/>
        </xsl:when>
        <xsl:otherwise>
          <input type="hidden" name="xPath" value=""/>
          <input type="hidden" name="Command" value="insert"/>
          <input type="hidden" name="Redirect" value="index.htm?done=added"/>
        </xsl:otherwise>
      </xsl:choose>
      <input type="hidden" name="XML" value=""/>
      <input type="hidden" id="f-id" value="{$record-id}"/>
      <input type="hidden" id="f-extras" value="{$extras}"/>

      <fieldset>
        <legend>Name</legend>
        <div class="grid">
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-given'"/><xsl:with-param name="label" select="'First name'"/><xsl:with-param name="value" select="N[1]/GIVEN"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-family'"/><xsl:with-param name="label" select="'Last name'"/><xsl:with-param name="value" select="N[1]/FAMILY"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-middle'"/><xsl:with-param name="label" select="'Middle name'"/><xsl:with-param name="value" select="N[1]/MIDDLE"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-prefix'"/><xsl:with-param name="label" select="'Title before the name (Dr., Ms.)'"/><xsl:with-param name="value" select="N[1]/PREFIX"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-suffix'"/><xsl:with-param name="label" select="'After the name (Jr., PhD)'"/><xsl:with-param name="value" select="N[1]/SUFFIX"/></xsl:call-template>
          <xsl:call-template name="field">
            <xsl:with-param name="id" select="'f-fn'"/>
            <xsl:with-param name="label" select="'Show as (leave empty to use the name)'"/>
            <xsl:with-param name="value">
              <xsl:if test="normalize-space($fn) != string($parts)"><xsl:value-of select="normalize-space($fn)"/></xsl:if>
            </xsl:with-param>
          </xsl:call-template>
        </div>
      </fieldset>

      <fieldset>
        <legend>Work</legend>
        <div class="grid">
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-org'"/><xsl:with-param name="label" select="'Organisation'"/><xsl:with-param name="value" select="ORG[1]/ORGNAME"/></xsl:call-template>
          <xsl:call-template name="field">
            <xsl:with-param name="id" select="'f-unit'"/>
            <xsl:with-param name="label" select="'Department'"/>
            <xsl:with-param name="value">
              <xsl:for-each select="ORG[1]/ORGUNIT">
                <xsl:if test="position() != 1">, </xsl:if>
                <xsl:value-of select="."/>
              </xsl:for-each>
            </xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="field">
            <xsl:with-param name="id" select="'f-title'"/>
            <xsl:with-param name="label" select="'Job title'"/>
            <xsl:with-param name="value"><xsl:call-template name="plain"><xsl:with-param name="text" select="string(TITLE[1])"/></xsl:call-template></xsl:with-param>
            
          </xsl:call-template>
        </div>
      </fieldset>

      <fieldset>
        <legend>Phone</legend>
        <div id="phones">
          <xsl:for-each select="TEL">
            <xsl:call-template name="phone-row"/>
          </xsl:for-each>
          <xsl:if test="not(TEL)"><xsl:call-template name="phone-row"/></xsl:if>
        </div>
        <button type="button" class="small add" id="add-phones">+ Add phone</button>
      </fieldset>

      <fieldset>
        <legend>E-mail</legend>
        <div id="emails">
          <xsl:for-each select="EMAIL">
            <xsl:call-template name="email-row"/>
          </xsl:for-each>
          <xsl:if test="not(EMAIL)"><xsl:call-template name="email-row"/></xsl:if>
        </div>
        <button type="button" class="small add" id="add-emails">+ Add e-mail</button>
      </fieldset>

      <fieldset>
        <legend>Address</legend>
        <xsl:variable name="adr" select="ADR[1]"/>
        <div class="grid">
          <div>
            <label for="f-adrtype">Kind</label>
            <xsl:call-template name="type-select">
              <xsl:with-param name="id" select="'f-adrtype'"/>
              <xsl:with-param name="current">
                <xsl:for-each select="$adr/*[not(self::POBOX or self::EXTADR or self::STREET or self::LOCALITY or self::REGION or self::PCODE or self::CTRY)]">
                  <xsl:if test="position() != 1"><xsl:text> </xsl:text></xsl:if>
                  <xsl:value-of select="name()"/>
                </xsl:for-each>
              </xsl:with-param>
              <xsl:with-param name="options" select="'HOME|Home;WORK|Work'"/>
            </xsl:call-template>
          </div>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-street'"/><xsl:with-param name="label" select="'Street and number'"/><xsl:with-param name="value" select="$adr/STREET"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-extadr'"/><xsl:with-param name="label" select="'Apartment, floor, building'"/><xsl:with-param name="value" select="$adr/EXTADR"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-pobox'"/><xsl:with-param name="label" select="'PO box'"/><xsl:with-param name="value" select="$adr/POBOX"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-pcode'"/><xsl:with-param name="label" select="'Postal code'"/><xsl:with-param name="value" select="$adr/PCODE"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-locality'"/><xsl:with-param name="label" select="'City'"/><xsl:with-param name="value" select="$adr/LOCALITY"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-region'"/><xsl:with-param name="label" select="'State or region'"/><xsl:with-param name="value" select="$adr/REGION"/></xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-ctry'"/><xsl:with-param name="label" select="'Country'"/><xsl:with-param name="value" select="$adr/CTRY"/></xsl:call-template>
        </div>
      </fieldset>

      <fieldset>
        <legend>More</legend>
        <div class="grid">
          <xsl:call-template name="field">
            <xsl:with-param name="id" select="'f-bday'"/>
            <xsl:with-param name="label" select="'Birthday (YYYY-MM-DD)'"/>
            <xsl:with-param name="value"><xsl:call-template name="plain"><xsl:with-param name="text" select="string(BDAY[1])"/></xsl:call-template></xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="field"><xsl:with-param name="id" select="'f-url'"/><xsl:with-param name="label" select="'Web site'"/><xsl:with-param name="value" select="URL[1]"/><xsl:with-param name="class" select="'im-url'"/></xsl:call-template>
          <div class="wide">
            <label for="f-note">Note</label>
            <textarea id="f-note" rows="4" cols="40">
              <xsl:text>&#10;</xsl:text>
              <xsl:call-template name="plain"><xsl:with-param name="text" select="string(NOTE[1])"/></xsl:call-template>
            </textarea>
          </div>
        </div>
      </fieldset>

      <p class="error form-error hide"><xsl:text> </xsl:text></p>
      <div class="actions">
        <button type="submit" class="primary">Save</button>
        <xsl:choose>
          <xsl:when test="$editing"><a class="btn" href="entry.htm?id={$record-id}">Cancel</a></xsl:when>
          <xsl:otherwise><a class="btn" href="index.htm">Cancel</a></xsl:otherwise>
        </xsl:choose>
      </div>
    </form>

    <!-- Empty rows that the script copies for "Add phone" and "Add e-mail". -->
    <div class="template" id="tpl-phones"><xsl:call-template name="phone-row"><xsl:with-param name="blank" select="true()"/></xsl:call-template></div>
    <div class="template" id="tpl-emails"><xsl:call-template name="email-row"><xsl:with-param name="blank" select="true()"/></xsl:call-template></div>
  </xsl:template>

  <!-- A labelled text field. -->
  <xsl:template name="field">
    <xsl:param name="id"/>
    <xsl:param name="label"/>
    <xsl:param name="value" select="''"/>
    <xsl:param name="class" select="''"/>
    <div>
      <label for="{$id}"><xsl:value-of select="$label"/></label>
      <input type="text" id="{$id}" value="{normalize-space($value)}">
        <xsl:if test="$class"><xsl:attribute name="class"><xsl:value-of select="$class"/></xsl:attribute></xsl:if>
      </input>
    </div>
  </xsl:template>

  <!-- A phone row; `blank` for the empty row of the template. -->
  <xsl:template name="phone-row">
    <xsl:param name="blank" select="false()"/>
    <div class="row">
      <xsl:call-template name="type-select">
        <xsl:with-param name="current">
          <xsl:if test="not($blank) and self::TEL">
            <xsl:for-each select="*[not(self::NUMBER)]">
              <xsl:if test="position() != 1"><xsl:text> </xsl:text></xsl:if>
              <xsl:value-of select="name()"/>
            </xsl:for-each>
          </xsl:if>
        </xsl:with-param>
        <xsl:with-param name="options" select="'CELL VOICE|Mobile;HOME VOICE|Home;WORK VOICE|Work;HOME FAX|Home fax;WORK FAX|Work fax;PAGER|Pager;VOICE|Other'"/>
        <xsl:with-param name="label" select="'Kind of phone'"/>
      </xsl:call-template>
      <input type="text" class="im-tel" title="Phone number" value="{normalize-space(NUMBER[not($blank)])}"/>
      <button type="button" class="remove small" title="Remove">&#215;</button>
    </div>
  </xsl:template>

  <xsl:template name="email-row">
    <xsl:param name="blank" select="false()"/>
    <div class="row">
      <xsl:call-template name="type-select">
        <xsl:with-param name="current">
          <xsl:if test="not($blank) and self::EMAIL">
            <xsl:for-each select="*[not(self::USERID)]">
              <xsl:if test="position() != 1"><xsl:text> </xsl:text></xsl:if>
              <xsl:value-of select="name()"/>
            </xsl:for-each>
          </xsl:if>
        </xsl:with-param>
        <xsl:with-param name="options" select="'INTERNET|E-mail;HOME|Home;WORK|Work;PREF INTERNET|Preferred'"/>
        <xsl:with-param name="label" select="'Kind of e-mail address'"/>
      </xsl:call-template>
      <input type="text" class="im-email" title="E-mail address" value="{normalize-space(USERID[not($blank)])}"/>
      <button type="button" class="remove small" title="Remove">&#215;</button>
    </div>
  </xsl:template>

  <!-- A select of type words. `options` is "WORDS|Label;WORDS|Label"; a
       current value that is none of them is offered as it is, so an edit
       keeps the type words that an imported card brought. -->
  <xsl:template name="type-select">
    <xsl:param name="id" select="''"/>
    <xsl:param name="current" select="''"/>
    <xsl:param name="options"/>
    <xsl:param name="label" select="''"/>
    <xsl:variable name="cur" select="normalize-space($current)"/>
    <select>
      <xsl:if test="$id"><xsl:attribute name="id"><xsl:value-of select="$id"/></xsl:attribute></xsl:if>
      <xsl:if test="$label"><xsl:attribute name="title"><xsl:value-of select="$label"/></xsl:attribute></xsl:if>
      <xsl:if test="$cur and not(contains(concat(';', $options), concat(';', $cur, '|')))">
        <option value="{$cur}" selected="selected"><xsl:value-of select="translate($cur, $upper, $lower)"/></option>
      </xsl:if>
      <xsl:call-template name="options">
        <xsl:with-param name="list" select="$options"/>
        <xsl:with-param name="current" select="$cur"/>
      </xsl:call-template>
    </select>
  </xsl:template>

  <xsl:template name="options">
    <xsl:param name="list"/>
    <xsl:param name="current"/>
    <xsl:variable name="item">
      <xsl:choose>
        <xsl:when test="contains($list, ';')"><xsl:value-of select="substring-before($list, ';')"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$list"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="value" select="substring-before($item, '|')"/>
    <option value="{$value}">
      <xsl:if test="$value = $current"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
      <xsl:value-of select="substring-after($item, '|')"/>
    </option>
    <xsl:if test="contains($list, ';')">
      <xsl:call-template name="options">
        <xsl:with-param name="list" select="substring-after($list, ';')"/>
        <xsl:with-param name="current" select="$current"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
