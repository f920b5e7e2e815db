<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  Writes entries as vCard 3.0 text: CR LF line ends, every content line
  whole. The page is plain text (it begins with character data); the
  service folds the long lines and sends it as UTF-8.

  The cards are written so that other address books read them and so that
  uploading them again gives the same entries:
  - in every value but URL (a URI, written as it is) the characters
    backslash, comma and semicolon are escaped with a backslash, and a line
    break (CR LF, CR or LF) is written as \n; so a ";" inside a street or a
    "," inside a name stays part of its field;
  - type words are written as TYPE parameters, one each
    (TEL;TYPE=HOME;TYPE=VOICE:...), which other address books read as
    well and the import turns back into the same type elements;
  - OWNER and ID are the service's own bookkeeping and are not written.

  The page that includes this sheet defines the variable "breaks": false
  when no text it writes can hold a line break. Reading a document
  collapses white space outside xml:space="preserve", so most pages skip
  looking for them. (Literals rather than variables in the expressions: the
  processor copies a variable's value each time it is named.)
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <!-- The first line goes out as text, so that the page begins with
       character data; the rest of the card is built inside an element of
       its own. The element is not written (a text page is its text), but
       it keeps the processor from appending every line of every card to
       one text node, which it does by measuring that node anew each time:
       exporting all cards would then take time growing with the square of
       their number.
       Most cards hold nothing to escape: one look at the whole card sends
       them the short way (mode "plain"), where every property is one string
       expression; in the others only the properties with something to
       escape are written in mode "escaped" (most often there is one, such
       as a note: the properties before and after it go the short way
       without a further look). -->
  <xsl:template match="vCard" mode="vcard">
    <xsl:text>BEGIN:VCARD&#13;&#10;</xsl:text>
    <card>
      <xsl:text>VERSION:3.0&#13;&#10;</xsl:text>
      <xsl:choose>
        <xsl:when test="contains(., '\') or contains(., ',') or contains(., ';') or ($breaks and (contains(., '&#10;') or contains(., '&#13;')))">
          <xsl:variable name="dirty" select="*[contains(., '\') or contains(., ',') or contains(., ';') or ($breaks and (contains(., '&#10;') or contains(., '&#13;')))]"/>
          <xsl:choose>
            <xsl:when test="count($dirty) = 1">
              <xsl:apply-templates select="$dirty/preceding-sibling::*" mode="plain"/>
              <xsl:apply-templates select="$dirty" mode="escaped"/>
              <xsl:apply-templates select="$dirty/following-sibling::*" mode="plain"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:for-each select="*">
                <xsl:choose>
                  <xsl:when test="contains(., '\') or contains(., ',') or contains(., ';') or ($breaks and (contains(., '&#10;') or contains(., '&#13;')))">
                    <xsl:apply-templates select="." mode="escaped"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:apply-templates select="." mode="plain"/>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:for-each>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:when>
        <xsl:otherwise>
          <xsl:apply-templates select="*" mode="plain"/>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:text>END:VCARD&#13;&#10;</xsl:text>
    </card>
  </xsl:template>

  <!-- ==== Cards without anything to escape ====
       Each line goes straight to the page, whole: the service folds the
       long ones. (No line is first built in a variable: the processor
       would then stop appending to the page's text in place and measure
       all of it anew for every line, which takes time growing with the
       square of the number of lines in one card.) -->

  <!-- Simple properties: the element name is the property name. -->
  <xsl:template match="FN | BDAY | MAILER | TZ | TITLE | ROLE | NOTE | PRODID | REV | URL | UID | NICKNAME" mode="plain">
    <xsl:value-of select="concat(name(), ':', ., '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="SORTSTR" mode="plain">
    <xsl:value-of select="concat('SORT-STRING:', ., '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="N" mode="plain">
    <xsl:value-of select="concat('N:', FAMILY, ';', GIVEN, ';', MIDDLE, ';', PREFIX, ';', SUFFIX, '&#13;&#10;')"/>
  </xsl:template>

  <!-- Structured properties with type words: the words (the children that
       hold no part of the value) follow the name as parameters. -->
  <xsl:template match="ADR" mode="plain">
    <xsl:text>ADR</xsl:text>
    <xsl:apply-templates select="*" mode="type"/>
    <xsl:value-of select="concat(':', POBOX, ';', EXTADR, ';', STREET, ';', LOCALITY, ';', REGION, ';', PCODE, ';', CTRY, '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="LABEL" mode="plain">
    <xsl:text>LABEL</xsl:text>
    <xsl:apply-templates select="*" mode="type"/>
    <xsl:value-of select="concat(':', LINE, '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="TEL" mode="plain">
    <xsl:text>TEL</xsl:text>
    <xsl:apply-templates select="*" mode="type"/>
    <xsl:value-of select="concat(':', NUMBER, '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="EMAIL" mode="plain">
    <xsl:text>EMAIL</xsl:text>
    <xsl:apply-templates select="*" mode="type"/>
    <xsl:value-of select="concat(':', USERID, '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="GEO" mode="plain">
    <xsl:value-of select="concat('GEO:', LAT, ';', LON, '&#13;&#10;')"/>
  </xsl:template>

  <!-- Lists: the organisation name and its units, the keywords. -->
  <xsl:template match="ORG" mode="plain">
    <xsl:value-of select="concat('ORG:', ORGNAME)"/>
    <xsl:for-each select="ORGUNIT">
      <xsl:value-of select="concat(substring(',;', 1 + (position() = 1), 1), .)"/>
    </xsl:for-each>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="CATEGORIES" mode="plain">
    <xsl:text>CATEGORIES:</xsl:text>
    <xsl:for-each select="KEYWORD">
      <xsl:value-of select="concat(substring(',', 1, position() != 1), .)"/>
    </xsl:for-each>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="CLASS" mode="plain">
    <xsl:if test="*">
      <xsl:value-of select="concat('CLASS:', name(*[1]), '&#13;&#10;')"/>
    </xsl:if>
  </xsl:template>

  <!-- VERSION is written at the top of every card; OWNER and ID and any
       element outside the vCard vocabulary are not written. -->
  <xsl:template match="*" mode="plain"/>

  <!-- The type words: every child but the parts of the value. -->
  <xsl:template match="*" mode="type">
    <xsl:value-of select="concat(';TYPE=', name())"/>
  </xsl:template>
  <xsl:template match="TEL/NUMBER | EMAIL/USERID | LABEL/LINE | ADR/POBOX | ADR/EXTADR | ADR/STREET | ADR/LOCALITY | ADR/REGION | ADR/PCODE | ADR/CTRY" mode="type"/>

  <!-- ==== Cards with something to escape ==== -->

  <!-- The same lines: the name and the parameters as they are, every part
       of the value escaped. -->

  <xsl:template match="FN | BDAY | MAILER | TZ | TITLE | ROLE | NOTE | PRODID | REV | UID | NICKNAME" mode="escaped">
    <xsl:value-of select="concat(name(), ':')"/>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(.)"/></xsl:call-template>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="SORTSTR" mode="escaped">
    <xsl:text>SORT-STRING:</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(.)"/></xsl:call-template>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <!-- A URL is a URI: no escapes; a line break in it becomes a blank. -->
  <xsl:template match="URL" mode="escaped">
    <xsl:value-of select="concat('URL:', translate(., '&#13;&#10;', '  '), '&#13;&#10;')"/>
  </xsl:template>

  <xsl:template match="N" mode="escaped">
    <xsl:text>N:</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(FAMILY[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(GIVEN[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(MIDDLE[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(PREFIX[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(SUFFIX[1])"/></xsl:call-template>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="ADR" mode="escaped">
    <xsl:text>ADR</xsl:text>
    <xsl:apply-templates select="*" mode="type"/>
    <xsl:text>:</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(POBOX[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(EXTADR[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(STREET[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(LOCALITY[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(REGION[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(PCODE[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(CTRY[1])"/></xsl:call-template>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <!-- LABEL, TEL and EMAIL: type words, then one value. -->
  <xsl:template match="LABEL | TEL | EMAIL" mode="escaped">
    <xsl:value-of select="name()"/>
    <xsl:apply-templates select="*" mode="type"/>
    <xsl:text>:</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string((LINE[parent::LABEL] | NUMBER[parent::TEL] | USERID[parent::EMAIL])[1])"/></xsl:call-template>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="GEO" mode="escaped">
    <xsl:text>GEO:</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(LAT[1])"/></xsl:call-template>
    <xsl:text>;</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(LON[1])"/></xsl:call-template>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <!-- Every unit and keyword is escaped on its own; the separators are
       not. -->
  <xsl:template match="ORG" mode="escaped">
    <xsl:text>ORG:</xsl:text>
    <xsl:call-template name="escape"><xsl:with-param name="text" select="string(ORGNAME[1])"/></xsl:call-template>
    <xsl:for-each select="ORGUNIT">
      <xsl:value-of select="substring(',;', 1 + (position() = 1), 1)"/>
      <xsl:call-template name="escape"><xsl:with-param name="text" select="string(.)"/></xsl:call-template>
    </xsl:for-each>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="CATEGORIES" mode="escaped">
    <xsl:text>CATEGORIES:</xsl:text>
    <xsl:for-each select="KEYWORD">
      <xsl:value-of select="substring(',', 1, position() != 1)"/>
      <xsl:call-template name="escape"><xsl:with-param name="text" select="string(.)"/></xsl:call-template>
    </xsl:for-each>
    <xsl:text>&#13;&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="CLASS" mode="escaped">
    <xsl:apply-templates select="." mode="plain"/>
  </xsl:template>

  <xsl:template match="*" mode="escaped"/>

  <!-- ==== Text helpers ==== -->

  <!-- One value, escaped: a backslash, comma or semicolon gets a
       backslash in front, a line break (CR LF, CR or LF) becomes \n. A long
       text is escaped in halves (never between CR and LF), so that the
       depth of the recursion stays small whatever the text holds. This is
       the first stage, for backslashes; the others follow. -->
  <xsl:template name="escape">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="string-length($text) &gt; 256">
        <xsl:variable name="half" select="floor(string-length($text) div 2)"/>
        <xsl:variable name="cut" select="$half + (substring($text, $half, 2) = '&#13;&#10;')"/>
        <xsl:call-template name="escape">
          <xsl:with-param name="text" select="substring($text, 1, $cut)"/>
        </xsl:call-template>
        <xsl:call-template name="escape">
          <xsl:with-param name="text" select="substring($text, $cut + 1)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="contains($text, '\')">
        <xsl:call-template name="escape-commas">
          <xsl:with-param name="text" select="substring-before($text, '\')"/>
        </xsl:call-template>
        <xsl:text>\\</xsl:text>
        <xsl:call-template name="escape">
          <xsl:with-param name="text" select="substring-after($text, '\')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="contains($text, ',') or contains($text, ';') or ($breaks and (contains($text, '&#10;') or contains($text, '&#13;')))">
        <xsl:call-template name="escape-commas">
          <xsl:with-param name="text" select="$text"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The further stages of "escape", one per character: each writes its
       own escape and hands the text between to the next stage, when that
       text holds anything left to escape. -->
  <xsl:template name="escape-commas">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, ',')">
        <xsl:choose>
          <xsl:when test="contains(substring-before($text, ','), ';') or ($breaks and (contains(substring-before($text, ','), '&#10;') or contains(substring-before($text, ','), '&#13;')))">
            <xsl:call-template name="escape-semicolons">
              <xsl:with-param name="text" select="substring-before($text, ',')"/>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="substring-before($text, ',')"/>
          </xsl:otherwise>
        </xsl:choose>
        <xsl:text>\,</xsl:text>
        <xsl:call-template name="escape-commas">
          <xsl:with-param name="text" select="substring-after($text, ',')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="contains($text, ';') or ($breaks and (contains($text, '&#10;') or contains($text, '&#13;')))">
        <xsl:call-template name="escape-semicolons">
          <xsl:with-param name="text" select="$text"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="escape-semicolons">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, ';')">
        <xsl:choose>
          <xsl:when test="$breaks and (contains(substring-before($text, ';'), '&#10;') or contains(substring-before($text, ';'), '&#13;'))">
            <xsl:call-template name="escape-breaks">
              <xsl:with-param name="text" select="substring-before($text, ';')"/>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="substring-before($text, ';')"/>
          </xsl:otherwise>
        </xsl:choose>
        <xsl:text>\;</xsl:text>
        <xsl:call-template name="escape-semicolons">
          <xsl:with-param name="text" select="substring-after($text, ';')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="($breaks and (contains($text, '&#10;') or contains($text, '&#13;')))">
        <xsl:call-template name="escape-breaks">
          <xsl:with-param name="text" select="$text"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Line breaks: CR LF first, then a lone LF or CR. -->
  <xsl:template name="escape-breaks">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '&#13;&#10;')">
        <xsl:call-template name="escape-breaks">
          <xsl:with-param name="text" select="substring-before($text, '&#13;&#10;')"/>
        </xsl:call-template>
        <xsl:text>\n</xsl:text>
        <xsl:call-template name="escape-breaks">
          <xsl:with-param name="text" select="substring-after($text, '&#13;&#10;')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="contains($text, '&#10;') or contains($text, '&#13;')">
        <xsl:variable name="marked" select="translate($text, '&#13;', '&#10;')"/>
        <xsl:value-of select="substring-before($marked, '&#10;')"/>
        <xsl:text>\n</xsl:text>
        <xsl:call-template name="escape-breaks">
          <xsl:with-param name="text" select="substring($text, string-length(substring-before($marked, '&#10;')) + 2)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
