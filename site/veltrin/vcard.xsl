<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  Writes entries as vCard 3.0 text: CR LF line ends, lines folded at 75
  characters. The page is plain text (it begins with character data).

  The cards are written so that uploading them again gives the same
  entries:
  - values are written as stored, without backslash escapes, because the
    import takes every character of a value literally;
  - type words are written as bare parameters (TEL;HOME;VOICE:...), the
    form that the import turns back into the same type elements;
  - a line is folded only between two characters that are not blanks,
    because the import joins folded lines after trimming their blanks;
  - OWNER and ID are the service's own bookkeeping and are not written.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:variable name="crlf" select="'&#13;&#10;'"/>

  <xsl:template match="vCard" mode="vcard">
    <xsl:text>BEGIN:VCARD&#13;&#10;VERSION:3.0&#13;&#10;</xsl:text>
    <xsl:apply-templates select="*" mode="vcard"/>
    <xsl:text>END:VCARD&#13;&#10;</xsl:text>
  </xsl:template>

  <!-- A value on one line: line breaks and tabs become blanks. -->
  <xsl:template name="v">
    <xsl:param name="text" select="string(.)"/>
    <xsl:value-of select="translate($text, '&#13;&#10;&#9;', '   ')"/>
  </xsl:template>

  <!-- The type words of a structured property as parameters. -->
  <xsl:template name="types">
    <xsl:param name="words"/>
    <xsl:for-each select="$words">
      <xsl:value-of select="concat(';', name())"/>
    </xsl:for-each>
  </xsl:template>

  <!-- Simple properties: the element name is the property name. -->
  <xsl:template match="FN | BDAY | MAILER | TZ | TITLE | ROLE | NOTE | PRODID | REV | URL | UID | NICKNAME" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:value-of select="concat(name(), ':')"/>
        <xsl:call-template name="v"/>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="SORTSTR" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>SORT-STRING:</xsl:text>
        <xsl:call-template name="v"/>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="N" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>N:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="concat(FAMILY, ';', GIVEN, ';', MIDDLE, ';', PREFIX, ';', SUFFIX)"/></xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="ADR" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>ADR</xsl:text>
        <xsl:call-template name="types">
          <xsl:with-param name="words" select="*[not(self::POBOX or self::EXTADR or self::STREET or self::LOCALITY or self::REGION or self::PCODE or self::CTRY)]"/>
        </xsl:call-template>
        <xsl:text>:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="concat(POBOX, ';', EXTADR, ';', STREET, ';', LOCALITY, ';', REGION, ';', PCODE, ';', CTRY)"/></xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="LABEL" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>LABEL</xsl:text>
        <xsl:call-template name="types"><xsl:with-param name="words" select="*[not(self::LINE)]"/></xsl:call-template>
        <xsl:text>:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="string(LINE)"/></xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="TEL" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>TEL</xsl:text>
        <xsl:call-template name="types"><xsl:with-param name="words" select="*[not(self::NUMBER)]"/></xsl:call-template>
        <xsl:text>:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="string(NUMBER)"/></xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="EMAIL" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>EMAIL</xsl:text>
        <xsl:call-template name="types"><xsl:with-param name="words" select="*[not(self::USERID)]"/></xsl:call-template>
        <xsl:text>:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="string(USERID)"/></xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="GEO" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>GEO:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="concat(LAT, ';', LON)"/></xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="ORG" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>ORG:</xsl:text>
        <xsl:call-template name="v"><xsl:with-param name="text" select="string(ORGNAME)"/></xsl:call-template>
        <xsl:for-each select="ORGUNIT">
          <xsl:choose>
            <xsl:when test="position() = 1">;</xsl:when>
            <xsl:otherwise>,</xsl:otherwise>
          </xsl:choose>
          <xsl:call-template name="v"/>
        </xsl:for-each>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="CATEGORIES" mode="vcard">
    <xsl:call-template name="line">
      <xsl:with-param name="text">
        <xsl:text>CATEGORIES:</xsl:text>
        <xsl:for-each select="KEYWORD">
          <xsl:if test="position() != 1">,</xsl:if>
          <xsl:call-template name="v"/>
        </xsl:for-each>
      </xsl:with-param>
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

  <!-- One content line, folded: the first piece holds at most 75
       characters, every further piece a blank and at most 74. -->
  <xsl:template name="line">
    <xsl:param name="text"/>
    <xsl:param name="width" select="75"/>
    <xsl:choose>
      <xsl:when test="string-length($text) &lt;= $width">
        <xsl:value-of select="concat($text, $crlf)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="cut">
          <xsl:call-template name="fold-point">
            <xsl:with-param name="text" select="$text"/>
            <xsl:with-param name="at" select="$width"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:choose>
          <xsl:when test="$cut &gt; 0">
            <xsl:value-of select="concat(substring($text, 1, $cut), $crlf, ' ')"/>
            <xsl:call-template name="line">
              <xsl:with-param name="text" select="substring($text, $cut + 1)"/>
              <xsl:with-param name="width" select="74"/>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="concat($text, $crlf)"/>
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
