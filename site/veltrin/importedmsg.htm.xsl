<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- The page shown after a vCard file was imported. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="common.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:template match="/">
    <xsl:variable name="count" select="count(/*/vCard[OWNER[last()] = $USER])"/>
    <html xml:lang="en" lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Import'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar"/>
        <div class="main">
          <div class="panel">
            <h1>vCard file imported</h1>
            <p class="notice">The cards of your file are now entries of your address book.</p>
            <p>
              <xsl:text>Your address book holds </xsl:text>
              <xsl:value-of select="$count"/>
              <xsl:choose>
                <xsl:when test="$count = 1"> entry.</xsl:when>
                <xsl:otherwise> entries.</xsl:otherwise>
              </xsl:choose>
            </p>
            <div class="actions">
              <a class="btn primary" href="index.htm">Show my contacts</a>
            </div>
          </div>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

</xsl:stylesheet>
