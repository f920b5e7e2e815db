<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- All entries of the signed-in user as one vCard file. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:include href="vcard.xsl"/>
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:param name="USER" select="''"/>

  <xsl:variable name="text" select="string(/)"/>
  <xsl:variable name="breaks" select="contains($text, '&#10;') or contains($text, '&#13;')"/>

  <xsl:template match="/">
    <xsl:apply-templates select="/*/vCard[OWNER[last()] = $USER]" mode="vcard"/>
  </xsl:template>

</xsl:stylesheet>
