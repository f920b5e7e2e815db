<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  Writes entries as vCard 3.0 text: CR LF line ends, lines folded at 75
  characters. The page is plain text (it begins with character data); the
  service sends it as UTF-8.

  The cards are written so that other address books read them and so that
  uploading them again gives the same entries:
  - in every value but URL (a URI, written as it is) the characters
    backslash, comma and semicolon are escaped with a backslash, and a line
    break (CR LF, CR or LF) is written as \n; so a ";" inside a street or a
    "," inside a name stays part of its field;
  - type words are written as TYPE parameters, one each
    (TEL;TYPE=HOME;TYPE=VOICE:...), which other address books read as
    well and the import turns back into the same type elements;
  - a line is folded only between two characters that are neither blanks
    nor tabs, and never right after a backslash, so that also a reader that
    trims the continuation line or decodes escapes line by line gets the
    value back;
  - OWNER and ID are the service's own bookkeeping and are not written.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <!-- The first line goes out as text, so that the page begins with
       character data; the rest of the card is built inside an element of
       its own. The element is not written (a text page is its text), but
       it keeps the processor from appending every line of every card to
       one text node, which it does by measuring that node anew each time:
       exporting all cards would then take time growing with the square of
       their number. -->
  <xsl:template match="vCard" mode="vcard">
    <xsl:text>BEGIN:VCARD&#13;&#10;</xsl:text>
    <card>
      <xsl:text>VERSION:3.0&#13;&#10;</xsl:text>
      <xsl:apply-templates select="*" mode="vcard"/>
      <xsl:text>END:VCARD&#13;&#10;</xsl:text>
    </card>
  </xsl:template>

  <!-- Every property builds its line as one string expression and hands
       it to "line". Most values hold nothing to escape: the test "plain"
       (written out in each template, see below) sends them the short way;
       the others are built in a small fragment with "escape". -->

  <!-- The test, on the property element or value: its text holds no
       backslash, comma, semicolon or line break. The page that includes
       this sheet defines the variable "breaks": false when no text it
       writes can hold a line break. Reading a document collapses white
       space outside xml:space="preserve", so most pages skip looking for
       them. (Literals rather than variables here and below: the processor
       copies a variable's value each time it is named.) -->

  <!-- Simple properties: the element name is the property name. -->
  <xsl:template match="FN | BDAY | MAILER | TZ | TITLE | ROLE | NOTE | PRODID | REV | UID | NICKNAME" mode="vcard">
    <xsl:call-template name="text-line">
      <xsl:with-param name="name" select="name()"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="SORTSTR" mode="vcard">
    <xsl:call-template name="text-line">
      <xsl:with-param name="name" select="'SORT-STRING'"/>
    </xsl:call-template>
  </xsl:template>

  <!-- The line of a simple property: its name and its text, escaped. -->
  <xsl:template name="text-line">
    <xsl:param name="name"/>
    <xsl:choose>
      <xsl:when test="not(contains(., '\') or contains(., ',') or contains(., ';') or ($breaks and (contains(., '&#10;') or contains(., '&#13;'))))">
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="concat($name, ':', .)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="text">
          <xsl:value-of select="concat($name, ':')"/>
          <xsl:apply-templates select="." mode="escape"/>
        </xsl:variable>
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="string($text)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A URL is a URI: no escapes; a line break in it becomes a blank. -->
  <xsl:template match="URL" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('URL:', translate(., '&#13;&#10;', '  '))"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="N" mode="vcard">
    <xsl:choose>
      <xsl:when test="not(contains(., '\') or contains(., ',') or contains(., ';') or ($breaks and (contains(., '&#10;') or contains(., '&#13;'))))">
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="concat('N:', FAMILY, ';', GIVEN, ';', MIDDLE, ';', PREFIX, ';', SUFFIX)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="text">
          <xsl:text>N:</xsl:text>
          <xsl:apply-templates select="FAMILY[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="GIVEN[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="MIDDLE[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="PREFIX[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="SUFFIX[1]" mode="escape"/>
        </xsl:variable>
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="string($text)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Structured properties with type words: the words (the children that
       hold no part of the value) follow the name as parameters. -->
  <xsl:template match="ADR" mode="vcard">
    <xsl:variable name="types">
      <xsl:apply-templates select="*" mode="type"/>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="not(contains(., '\') or contains(., ',') or contains(., ';') or ($breaks and (contains(., '&#10;') or contains(., '&#13;'))))">
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="concat('ADR', $types, ':', POBOX, ';', EXTADR, ';', STREET, ';', LOCALITY, ';', REGION, ';', PCODE, ';', CTRY)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="text">
          <xsl:value-of select="concat('ADR', $types, ':')"/>
          <xsl:apply-templates select="POBOX[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="EXTADR[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="STREET[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="LOCALITY[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="REGION[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="PCODE[1]" mode="escape"/>
          <xsl:text>;</xsl:text>
          <xsl:apply-templates select="CTRY[1]" mode="escape"/>
        </xsl:variable>
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="string($text)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- LABEL, TEL and EMAIL: type words, then one value. -->
  <xsl:template match="LABEL | TEL | EMAIL" mode="vcard">
    <xsl:variable name="types">
      <xsl:apply-templates select="*" mode="type"/>
    </xsl:variable>
    <xsl:variable name="value" select="(LINE[parent::LABEL] | NUMBER[parent::TEL] | USERID[parent::EMAIL])[1]"/>
    <xsl:choose>
      <xsl:when test="not(contains($value, '\') or contains($value, ',') or contains($value, ';') or ($breaks and (contains($value, '&#10;') or contains($value, '&#13;'))))">
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="concat(name(), $types, ':', $value)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="text">
          <xsl:value-of select="concat(name(), $types, ':')"/>
          <xsl:apply-templates select="$value" mode="escape"/>
        </xsl:variable>
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="string($text)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The type words: every child but the parts of the value. -->
  <xsl:template match="*" mode="type">
    <xsl:value-of select="concat(';TYPE=', name())"/>
  </xsl:template>
  <xsl:template match="TEL/NUMBER | EMAIL/USERID | LABEL/LINE | ADR/POBOX | ADR/EXTADR | ADR/STREET | ADR/LOCALITY | ADR/REGION | ADR/PCODE | ADR/CTRY" mode="type"/>

  <xsl:template match="GEO" mode="vcard">
    <xsl:variable name="text">
      <xsl:text>GEO:</xsl:text>
      <xsl:apply-templates select="LAT[1]" mode="escape"/>
      <xsl:text>;</xsl:text>
      <xsl:apply-templates select="LON[1]" mode="escape"/>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="string($text)"/>
    </xsl:call-template>
  </xsl:template>

  <!-- Lists: the organisation name and its units, the keywords. Every
       unit and keyword is escaped on its own; the separators are not. -->
  <xsl:template match="ORG" mode="vcard">
    <xsl:variable name="text">
      <xsl:text>ORG:</xsl:text>
      <xsl:apply-templates select="ORGNAME[1]" mode="escape"/>
      <xsl:for-each select="ORGUNIT">
        <xsl:value-of select="substring(',;', 1 + (position() = 1), 1)"/>
        <xsl:apply-templates select="." mode="escape"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="string($text)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="CATEGORIES" mode="vcard">
    <xsl:variable name="text">
      <xsl:text>CATEGORIES:</xsl:text>
      <xsl:for-each select="KEYWORD">
        <xsl:value-of select="substring(',', 1, position() != 1)"/>
        <xsl:apply-templates select="." mode="escape"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="string($text)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="CLASS" mode="vcard">
    <xsl:if test="*">
      <xsl:call-template name="line">
        <xsl:with-param name="text" select="concat('CLASS:', name(*[1]))"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- VERSION is written at the top of every card; OWNER and ID and any
       element outside the vCard vocabulary are not written. -->
  <xsl:template match="*" mode="vcard"/>

  <!-- One value, escaped: a backslash, comma or semicolon gets a
       backslash in front, a line break (CR LF, CR or LF) becomes \n. A long
       text is escaped in halves (never between CR and LF), so that the
       depth of the recursion stays small whatever the text holds. -->
  <xsl:template match="*" mode="escape">
    <xsl:call-template name="escape">
      <xsl:with-param name="text" select="string(.)"/>
    </xsl:call-template>
  </xsl:template>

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
      <xsl:otherwise>
        <!-- Every character to escape as a comma: the first comma is the
             first of them. -->
        <xsl:variable name="marked" select="translate($text, '\;&#13;&#10;', ',,,,')"/>
        <xsl:choose>
          <xsl:when test="contains($marked, ',')">
            <xsl:variable name="at" select="string-length(substring-before($marked, ','))"/>
            <xsl:variable name="char" select="substring($text, $at + 1, 1)"/>
            <xsl:value-of select="substring($text, 1, $at)"/>
            <xsl:choose>
              <xsl:when test="$char = '&#13;' or $char = '&#10;'">
                <xsl:text>\n</xsl:text>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="concat('\', $char)"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:call-template name="escape">
              <xsl:with-param name="text" select="substring($text, $at + 2 + (substring($text, $at + 1, 2) = '&#13;&#10;'))"/>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="$text"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- One content line, folded: the first piece holds at most 75
       characters, every further piece a blank and at most 74. The text
       holds no line break (the values are escaped). -->
  <xsl:template name="line">
    <xsl:param name="text"/>
    <xsl:param name="width" select="75"/>
    <xsl:choose>
      <xsl:when test="string-length($text) &lt;= $width">
        <xsl:value-of select="concat($text, '&#13;&#10;')"/>
      </xsl:when>
      <!-- Most lines can be folded right at the width. -->
      <xsl:when test="not(contains(translate(substring($text, $width, 2), '&#9;', ' '), ' ')) and substring($text, $width, 1) != '\'">
        <xsl:value-of select="concat(substring($text, 1, $width), '&#13;&#10; ')"/>
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="substring($text, $width + 1)"/>
          <xsl:with-param name="width" select="74"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="cut">
          <xsl:call-template name="fold-point">
            <xsl:with-param name="text" select="$text"/>
            <xsl:with-param name="at" select="$width - 1"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:choose>
          <xsl:when test="$cut &gt; 0">
            <xsl:value-of select="concat(substring($text, 1, $cut), '&#13;&#10; ')"/>
            <xsl:call-template name="line">
              <xsl:with-param name="text" select="substring($text, $cut + 1)"/>
              <xsl:with-param name="width" select="74"/>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="concat($text, '&#13;&#10;')"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The largest length of at most `at` (and at least 20) after which the
       text can be folded: the characters on both sides are neither blanks
       nor tabs, and the one before is no backslash. 0 when there is none. -->
  <xsl:template name="fold-point">
    <xsl:param name="text"/>
    <xsl:param name="at"/>
    <xsl:choose>
      <xsl:when test="$at &lt; 20">0</xsl:when>
      <xsl:when test="not(contains(translate(substring($text, $at, 2), '&#9;', ' '), ' ')) and substring($text, $at, 1) != '\'">
        <xsl:value-of select="$at"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="fold-point">
          <xsl:with-param name="text" select="$text"/>
          <xsl:with-param name="at" select="$at - 1"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
