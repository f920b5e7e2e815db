<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- One entry of the signed-in user (parameter id) as a vCard file. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:include href="vcard.xsl"/>
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:param name="USER" select="''"/>
  <xsl:param name="id" select="''"/>

  <xsl:variable name="card" select="/*/vCard[ID = $id][OWNER[last()] = $USER][1]"/>
  <xsl:variable name="breaks" select="contains($card, '&#10;') or contains($card, '&#13;')"/>

  <xsl:template match="/">
    <xsl:apply-templates select="$card" mode="vcard"/>
  </xsl:template>

</xsl:stylesheet>
