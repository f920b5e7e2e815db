<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- One entry of the signed-in user (parameter id) as a vCard file. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:include href="vcard.xsl"/>
  <xsl:output method="text" encoding="ISO-8859-1"/>

  <xsl:param name="USER" select="''"/>
  <xsl:param name="id" select="''"/>

  <xsl:template match="/">
    <xsl:apply-templates select="/*/vCard[ID = $id][OWNER[last()] = $USER][1]" mode="vcard"/>
  </xsl:template>

</xsl:stylesheet>
