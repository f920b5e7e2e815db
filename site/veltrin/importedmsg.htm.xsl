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

  <!-- Set by the upload's redirect: the cards stored and the cards that
       could not be read. Both 0 when the file held no vCard. Without them
       (the page opened on its own) the page claims nothing. -->
  <xsl:param name="added" select="''"/>
  <xsl:param name="skipped" select="''"/>

  <xsl:variable name="known" select="string-length($added) and string-length($skipped) and translate(concat($added, $skipped), '0123456789', '') = ''"/>
  <xsl:variable name="n-added" select="number($added)"/>
  <xsl:variable name="n-skipped" select="number($skipped)"/>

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
            <h1>
              <xsl:choose>
                <xsl:when test="not($known)">vCard import</xsl:when>
                <xsl:when test="$n-added &gt; 0">vCard file imported</xsl:when>
                <xsl:otherwise>Nothing imported</xsl:otherwise>
              </xsl:choose>
            </h1>
            <xsl:if test="$known">
              <xsl:if test="$n-added &gt; 0">
                <p class="notice">
                  <xsl:value-of select="$n-added"/>
                  <xsl:choose>
                    <xsl:when test="$n-added = 1"> entry added</xsl:when>
                    <xsl:otherwise> entries added</xsl:otherwise>
                  </xsl:choose>
                </p>
              </xsl:if>
              <xsl:if test="$n-skipped &gt; 0">
                <p class="error">
                  <xsl:value-of select="$n-skipped"/>
                  <xsl:choose>
                    <xsl:when test="$n-skipped = 1"> card could not be read</xsl:when>
                    <xsl:otherwise> cards could not be read</xsl:otherwise>
                  </xsl:choose>
                </p>
              </xsl:if>
              <xsl:if test="$n-added = 0 and $n-skipped = 0">
                <p class="error">No vCard was found in that file</p>
              </xsl:if>
            </xsl:if>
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
