<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- Helpers of the WML pages. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <!-- Stored text for a WML page: a "$" would start a variable. -->
  <xsl:template name="wml-text">
    <xsl:param name="text" select="string(.)"/>
    <xsl:call-template name="replace">
      <xsl:with-param name="text" select="$text"/>
      <xsl:with-param name="from" select="'$'"/>
      <xsl:with-param name="to" select="'$$'"/>
    </xsl:call-template>
  </xsl:template>

  <!-- Stored text of several lines for a WML card: each line as by
       wml-text, with a line break element between two lines. A text may
       be cut anywhere and its pieces written one after the other, so a
       long text is halved, which keeps the depth of the calls at about
       the logarithm of its length rather than its number of lines. -->
  <xsl:template name="wml-lines">
    <xsl:param name="text"/>
    <xsl:variable name="length" select="string-length($text)"/>
    <xsl:choose>
      <xsl:when test="$length &gt; 200">
        <xsl:call-template name="wml-lines">
          <xsl:with-param name="text" select="substring($text, 1, floor($length div 2))"/>
        </xsl:call-template>
        <xsl:call-template name="wml-lines">
          <xsl:with-param name="text" select="substring($text, floor($length div 2) + 1)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="contains($text, '&#10;')">
        <xsl:call-template name="wml-text">
          <xsl:with-param name="text" select="translate(substring-before($text, '&#10;'), '&#13;', '')"/>
        </xsl:call-template>
        <br/>
        <xsl:call-template name="wml-lines">
          <xsl:with-param name="text" select="substring-after($text, '&#10;')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="wml-text">
          <xsl:with-param name="text" select="translate($text, '&#13;', '')"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
