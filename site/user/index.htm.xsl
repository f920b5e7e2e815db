<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- The users: login names, display names and administrator rights. -->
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
        <xsl:with-param name="title" select="'Users'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar">
          <xsl:with-param name="area" select="'users'"/>
        </xsl:call-template>
        <div class="main">
          <xsl:call-template name="notice">
            <xsl:with-param name="done" select="$done"/>
          </xsl:call-template>
          <div class="head">
            <h1>Users</h1>
            <a class="btn primary" href="edit.htm">Add user</a>
          </div>
          <table class="list" id="users">
            <thead>
              <tr><th>Login name</th><th class="opt">Name</th><th>Rights</th><th><span class="muted">Change</span></th></tr>
            </thead>
            <tbody>
              <xsl:for-each select="/xUser/User">
                <xsl:sort select="translate(USER, $upper, $lower)"/>
                <tr>
                  <td><xsl:value-of select="USER"/><xsl:text> </xsl:text></td>
                  <td class="opt"><xsl:value-of select="NAME"/><xsl:text> </xsl:text></td>
                  <td>
                    <xsl:choose>
                      <xsl:when test="ADMIN"><span class="badge">Administrator</span></xsl:when>
                      <xsl:otherwise><span class="muted">User</span></xsl:otherwise>
                    </xsl:choose>
                  </td>
                  <td><a href="edit.htm?login={USER}">Edit</a></td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
          <p class="hint">Administrators may also open this page and the settings. Every user sees only the entries that they stored.</p>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

</xsl:stylesheet>
