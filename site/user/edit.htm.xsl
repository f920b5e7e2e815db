<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  Adds a user (no parameter login) or edits one (parameter login): login
  name, display name, a new password and administrator rights, and deletes
  a user. The stored password hash is carried in a hidden field and posted
  back unchanged when no new password is typed; it is never shown.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="../veltrin/common.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:param name="login" select="''"/>

  <xsl:variable name="user"
      select="/xUser/User[string($login) and translate(USER, $upper, $lower) = translate($login, $upper, $lower)][1]"/>
  <xsl:variable name="editing" select="boolean($user)"/>
  <xsl:variable name="self" select="$editing and translate($user/USER, $upper, $lower) = $USER"/>

  <xsl:template match="/">
    <html xml:lang="en" lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title">
          <xsl:choose>
            <xsl:when test="$editing">Edit user</xsl:when>
            <xsl:otherwise>Add user</xsl:otherwise>
          </xsl:choose>
        </xsl:with-param>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar">
          <xsl:with-param name="area" select="'users'"/>
        </xsl:call-template>
        <div class="main">
          <p><a href="index.htm">&#171; All users</a></p>
          <xsl:choose>
            <xsl:when test="string($login) and not($editing)">
              <p class="error">There is no user with this login name.</p>
            </xsl:when>
            <xsl:otherwise>
              <xsl:call-template name="form"/>
            </xsl:otherwise>
          </xsl:choose>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="form">
    <xsl:variable name="literal">
      <xsl:call-template name="xpath-literal">
        <xsl:with-param name="value" select="string($user/USER)"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="extras">
      <xsl:apply-templates mode="serialize"
          select="$user/*[not(self::USER or self::PASSWORD or self::NAME or self::ADMIN or self::LOGOUT or self::OWNER or self::ID)]"/>
    </xsl:variable>
    <h1>
      <xsl:choose>
        <xsl:when test="$editing">Edit user</xsl:when>
        <xsl:otherwise>Add user</xsl:otherwise>
      </xsl:choose>
    </h1>
    <noscript><p class="error">This form needs JavaScript to save the user.</p></noscript>
    <form id="user-form" method="post" action="index.htm">
      <input type="hidden" id="u-self" value="{$self}"/>
      <xsl:choose>
        <xsl:when test="$editing">
          <input type="hidden" name="xPath" value="/xUser/User[USER={$literal}]"/>
          <input type="hidden" name="Command" value="edit"/>
          <input type="hidden" name="Redirect" value="index.htm?done=saved"/>
          <input type="hidden" id="u-stored" value="{$user/PASSWORD}"/>
          <input type="hidden" id="u-id" value="{normalize-space($user/ID)}"/>
          <input type="hidden" id="u-extras" value="{$extras}"/>
        </xsl:when>
        <xsl:otherwise>
          <input type="hidden" name="xPath" value=""/>
          <input type="hidden" name="Command" value="insert"/>
          <input type="hidden" name="Redirect" value="index.htm?done=useradded"/>
        </xsl:otherwise>
      </xsl:choose>
      <input type="hidden" name="XML" value=""/>
      <xsl:for-each select="/xUser/User[count(. | $user) != count($user)]">
        <input type="hidden" class="known-login" value="{translate(normalize-space(USER), $upper, $lower)}"/>
      </xsl:for-each>

      <fieldset>
        <legend>Account</legend>
        <div class="grid">
          <div>
            <label for="u-login">Login name</label>
            <input type="text" id="u-login" class="im-plain" value="{$user/USER}"/>
          </div>
          <div>
            <label for="u-name">Name</label>
            <input type="text" id="u-name" value="{$user/NAME}"/>
          </div>
          <div>
            <label for="u-pw1">
              <xsl:choose>
                <xsl:when test="$editing">New password (leave empty to keep the password)</xsl:when>
                <xsl:otherwise>Password</xsl:otherwise>
              </xsl:choose>
            </label>
            <input type="password" id="u-pw1" value=""/>
          </div>
          <div>
            <label for="u-pw2">Repeat the password</label>
            <input type="password" id="u-pw2" value=""/>
          </div>
          <xsl:if test="$self">
            <p class="wide hint">After a change of your own password or login name the browser asks you to sign in again.</p>
          </xsl:if>
          <div class="wide check">
            <input type="checkbox" id="u-admin">
              <xsl:if test="$user/ADMIN"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
            </input>
            <xsl:text> </xsl:text>
            <label for="u-admin">Administrator: may manage users and settings</label>
          </div>
        </div>
      </fieldset>
      <p class="error form-error hide"><xsl:text> </xsl:text></p>
      <div class="actions">
        <button type="submit" class="primary">Save</button>
        <a class="btn" href="index.htm">Cancel</a>
      </div>
    </form>

    <xsl:if test="$editing and not($self)">
      <h2>Delete this user</h2>
      <div class="panel">
        <!-- Entries belong to the login name they were stored under, not
             to the user record. -->
        <xsl:variable name="owner" select="translate($user/USER, $upper, $lower)"/>
        <xsl:variable name="kept"
            select="concat('The entries that ', $owner, ' stored stay in the address book, and a user created again under the login name ', $owner, ' sees them as their own.')"/>
        <p id="user-entries"><xsl:value-of select="$kept"/></p>
        <form method="post" action="index.htm">
          <input type="hidden" class="confirm" value="Delete the user {$user/USER}? {$kept}"/>
          <input type="hidden" name="xPath" value="/xUser/User[USER={$literal}]"/>
          <input type="hidden" name="Command" value="delete"/>
          <input type="hidden" name="Redirect" value="index.htm?done=userdeleted"/>
          <button type="submit" class="danger">Delete user</button>
        </form>
      </div>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
