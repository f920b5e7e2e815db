<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  The settings: the HTTP port of the service and the site name. Each is
  saved by a form of its own, which replaces that one element of the
  configuration (or adds it when it is missing).
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="../veltrin/common.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:param name="done" select="''"/>

  <xsl:template match="/">
    <html xml:lang="en" lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Settings'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar">
          <xsl:with-param name="area" select="'config'"/>
        </xsl:call-template>
        <div class="main">
          <xsl:call-template name="notice">
            <xsl:with-param name="done" select="$done"/>
          </xsl:call-template>
          <h1>Settings</h1>

          <xsl:call-template name="setting">
            <xsl:with-param name="id" select="'port'"/>
            <xsl:with-param name="element" select="'ServiceProviderPort'"/>
            <xsl:with-param name="kind" select="'port'"/>
            <xsl:with-param name="legend" select="'Port'"/>
            <xsl:with-param name="label" select="'TCP port on which the service answers'"/>
            <xsl:with-param name="hint" select="'A new port takes effect at the next start of the service.'"/>
          </xsl:call-template>

          <xsl:call-template name="setting">
            <xsl:with-param name="id" select="'sitename'"/>
            <xsl:with-param name="element" select="'SiteName'"/>
            <xsl:with-param name="kind" select="'text'"/>
            <xsl:with-param name="legend" select="'Site name'"/>
            <xsl:with-param name="label" select="'Name of this address book'"/>
            <xsl:with-param name="hint" select="'Shown in the message to visitors who are not signed in.'"/>
          </xsl:call-template>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

  <!-- One setting: an element of xConfig whose own text is the value. -->
  <xsl:template name="setting">
    <xsl:param name="id"/>
    <xsl:param name="element"/>
    <xsl:param name="kind"/>
    <xsl:param name="legend"/>
    <xsl:param name="label"/>
    <xsl:param name="hint"/>
    <xsl:variable name="node" select="/xConfig/*[name() = $element][1]"/>
    <form class="setting-form" id="{$id}-form" method="post" action="index.htm">
      <input type="hidden" class="setting-kind" value="{$kind}"/>
      <input type="hidden" class="setting-element" value="{$element}"/>
      <xsl:choose>
        <xsl:when test="$node">
          <input type="hidden" name="xPath" value="/xConfig/{$element}"/>
          <input type="hidden" name="Command" value="edit"/>
        </xsl:when>
        <xsl:otherwise>
          <input type="hidden" name="xPath" value=""/>
          <input type="hidden" name="Command" value="insert"/>
        </xsl:otherwise>
      </xsl:choose>
      <input type="hidden" name="XML" value=""/>
      <input type="hidden" name="Redirect" value="index.htm?done=saved"/>
      <fieldset>
        <legend><xsl:value-of select="$legend"/></legend>
        <label for="{$id}"><xsl:value-of select="$label"/></label>
        <div class="row">
          <input type="text" id="{$id}" value="{normalize-space($node/text()[1])}">
            <xsl:attribute name="class">
              <xsl:text>setting-value</xsl:text>
              <xsl:if test="$kind = 'port'"> im-numeric</xsl:if>
            </xsl:attribute>
          </input>
          <button type="submit" class="primary">Save</button>
        </div>
        <p class="hint"><xsl:value-of select="$hint"/></p>
        <p class="error form-error hide"><xsl:text> </xsl:text></p>
      </fieldset>
    </form>
  </xsl:template>

</xsl:stylesheet>
