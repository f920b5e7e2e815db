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

</xsl:stylesheet>
