<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  Writes entries as vCard 3.0 text: CR LF line ends, lines folded at 75
  characters. The page is plain text (it begins with character data).

  The cards are written so that uploading them again gives the same
  entries:
  - values are written as stored, without backslash escapes, because the
    import takes every character of a value literally;
  - type words are written as TYPE parameters, one each
    (TEL;TYPE=HOME;TYPE=VOICE:...), which other address books read as
    well and the import turns back into the same type elements;
  - a line is folded only between two characters that are not blanks,
    because the import joins folded lines after trimming their blanks;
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
       it to "line"; only the type words and lists need a small fragment
       of their own. -->

  <!-- Simple properties: the element name is the property name. -->
  <xsl:template match="FN | BDAY | MAILER | TZ | TITLE | ROLE | NOTE | PRODID | REV | URL | UID | NICKNAME" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat(name(), ':', .)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="SORTSTR" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('SORT-STRING:', .)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="N" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('N:', FAMILY, ';', GIVEN, ';', MIDDLE, ';', PREFIX, ';', SUFFIX)"/>
    </xsl:call-template>
  </xsl:template>

  <!-- Structured properties with type words: the words (the children that
       hold no part of the value) follow the name as parameters. -->
  <xsl:template match="ADR" mode="vcard">
    <xsl:variable name="types">
      <xsl:apply-templates select="*" mode="type"/>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('ADR', $types, ':', POBOX, ';', EXTADR, ';', STREET, ';', LOCALITY, ';', REGION, ';', PCODE, ';', CTRY)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="LABEL" mode="vcard">
    <xsl:variable name="types">
      <xsl:apply-templates select="*" mode="type"/>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('LABEL', $types, ':', LINE)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="TEL" mode="vcard">
    <xsl:variable name="types">
      <xsl:apply-templates select="*" mode="type"/>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('TEL', $types, ':', NUMBER)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="EMAIL" mode="vcard">
    <xsl:variable name="types">
      <xsl:apply-templates select="*" mode="type"/>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('EMAIL', $types, ':', USERID)"/>
    </xsl:call-template>
  </xsl:template>

  <!-- The type words: every child but the parts of the value. -->
  <xsl:template match="*" mode="type">
    <xsl:value-of select="concat(';TYPE=', name())"/>
  </xsl:template>
  <xsl:template match="TEL/NUMBER | EMAIL/USERID | LABEL/LINE | ADR/POBOX | ADR/EXTADR | ADR/STREET | ADR/LOCALITY | ADR/REGION | ADR/PCODE | ADR/CTRY" mode="type"/>

  <xsl:template match="GEO" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('GEO:', LAT, ';', LON)"/>
    </xsl:call-template>
  </xsl:template>

  <!-- Lists: the organisation name and its units, the keywords. -->
  <xsl:template match="ORG" mode="vcard">
    <xsl:variable name="units">
      <xsl:for-each select="ORGUNIT">
        <xsl:value-of select="concat(substring(',;', 1 + (position() = 1), 1), .)"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('ORG:', ORGNAME, $units)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="CATEGORIES" mode="vcard">
    <xsl:variable name="keywords">
      <xsl:for-each select="KEYWORD">
        <xsl:value-of select="concat(substring(',', 1, position() != 1), .)"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:call-template name="line">
      <xsl:with-param name="text" select="concat('CATEGORIES:', $keywords)"/>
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

  <!-- The page that includes this sheet defines the variable "breaks":
       false when no text it writes can hold a line break or a tab. Reading
       a document collapses white space outside xml:space="preserve", so
       most pages skip looking for them line by line. -->

  <!-- One content line, folded: the first piece holds at most 75
       characters, every further piece a blank and at most 74. Values go
       on one line: line breaks and tabs become blanks. (Literals rather
       than variables here: the processor copies a variable's value each
       time it is named.) -->
  <xsl:template name="line">
    <xsl:param name="text"/>
    <xsl:param name="width" select="75"/>
    <xsl:choose>
      <xsl:when test="$breaks and (contains($text, '&#10;') or contains($text, '&#13;') or contains($text, '&#9;'))">
        <xsl:call-template name="line">
          <xsl:with-param name="text" select="translate($text, '&#13;&#10;&#9;', '   ')"/>
          <xsl:with-param name="width" select="$width"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="string-length($text) &lt;= $width">
        <xsl:value-of select="concat($text, '&#13;&#10;')"/>
      </xsl:when>
      <!-- Most lines can be folded right at the width. -->
      <xsl:when test="not(contains(substring($text, $width, 2), ' '))">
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
       text can be folded: the characters on both sides are no blanks.
       0 when there is none. -->
  <xsl:template name="fold-point">
    <xsl:param name="text"/>
    <xsl:param name="at"/>
    <xsl:choose>
      <xsl:when test="$at &lt; 20">0</xsl:when>
      <xsl:when test="substring($text, $at, 1) != ' ' and substring($text, $at + 1, 1) != ' '">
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
