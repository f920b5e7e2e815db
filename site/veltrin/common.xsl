<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  Shared parts of every page: the parameters that the service passes, the
  page frame (head, top bar, footer), text helpers and the serialiser that
  carries elements a form does not edit.

  Every value that comes from a document or a request is written with
  xsl:value-of or as an attribute value template, so it always reaches the
  page as text. Nothing here copies document nodes into the page.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="style.xsl"/>
  <xsl:include href="script.xsl"/>

  <!-- Set by the service for every page. -->
  <xsl:param name="USER" select="''"/>
  <xsl:param name="NAME" select="''"/>
  <xsl:param name="ADMIN" select="''"/>
  <xsl:param name="VERSION" select="''"/>

  <xsl:variable name="is-admin" select="$ADMIN = 'true'"/>

  <!-- Letter folding for sorting and searching: capitals to small letters,
       accented Latin-1 letters to their base letter. -->
  <xsl:variable name="fold-from"
      select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ&#192;&#193;&#194;&#195;&#196;&#197;&#199;&#200;&#201;&#202;&#203;&#204;&#205;&#206;&#207;&#209;&#210;&#211;&#212;&#213;&#214;&#216;&#217;&#218;&#219;&#220;&#221;&#224;&#225;&#226;&#227;&#228;&#229;&#231;&#232;&#233;&#234;&#235;&#236;&#237;&#238;&#239;&#241;&#242;&#243;&#244;&#245;&#246;&#248;&#249;&#250;&#251;&#252;&#253;&#255;'"/>
  <xsl:variable name="fold-to"
      select="'abcdefghijklmnopqrstuvwxyzaaaaaaceeeeiiiinoooooouuuuyaaaaaaceeeeiiiinoooooouuuuyy'"/>
  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>

  <!-- The page head: title, character set, viewport and the style. -->
  <xsl:template name="head">
    <xsl:param name="title"/>
    <head>
      <meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-1"/>
      <meta name="viewport" content="width=device-width, initial-scale=1"/>
      <title>
        <xsl:value-of select="$title"/>
        <xsl:if test="string($title)"> - </xsl:if>
        <xsl:text>Veltrin</xsl:text>
      </title>
      <xsl:call-template name="style"/>
    </head>
  </xsl:template>

  <!-- The top bar: logo, the areas this user may enter, sign out. -->
  <xsl:template name="topbar">
    <xsl:param name="area" select="'book'"/>
    <div class="bar">
      <div class="bar-in">
        <a class="brand" href="../veltrin/index.htm">
          <img src="../veltrin/logo.gif" width="32" height="32" alt=""/>
          <span>Veltrin</span>
        </a>
        <div class="nav">
          <a href="../veltrin/index.htm">
            <xsl:if test="$area = 'book'"><xsl:attribute name="class">on</xsl:attribute></xsl:if>
            <xsl:text>Contacts</xsl:text>
          </a>
          <xsl:if test="$is-admin">
            <a href="../user/index.htm">
              <xsl:if test="$area = 'users'"><xsl:attribute name="class">on</xsl:attribute></xsl:if>
              <xsl:text>Users</xsl:text>
            </a>
            <a href="../config/index.htm">
              <xsl:if test="$area = 'config'"><xsl:attribute name="class">on</xsl:attribute></xsl:if>
              <xsl:text>Settings</xsl:text>
            </a>
          </xsl:if>
          <a class="logout" href="../logout" title="Sign out">Sign out</a>
        </div>
      </div>
    </div>
  </xsl:template>

  <!-- The footer with the version text, then the client script. -->
  <xsl:template name="footer">
    <div class="foot">
      <span class="version"><xsl:value-of select="$VERSION"/></span>
      <xsl:if test="string($USER)">
        <span class="who">
          <xsl:text>Signed in as </xsl:text>
          <xsl:choose>
            <xsl:when test="string($NAME)"><xsl:value-of select="$NAME"/></xsl:when>
            <xsl:otherwise><xsl:value-of select="$USER"/></xsl:otherwise>
          </xsl:choose>
        </span>
      </xsl:if>
    </div>
    <xsl:call-template name="script"/>
  </xsl:template>

  <!-- A short confirmation after a form was saved. `done` is a word that
       the page itself put into the redirect; unknown words show nothing. -->
  <xsl:template name="notice">
    <xsl:param name="done"/>
    <xsl:variable name="text">
      <xsl:choose>
        <xsl:when test="$done = 'added'">Entry added.</xsl:when>
        <xsl:when test="$done = 'saved'">Changes saved.</xsl:when>
        <xsl:when test="$done = 'deleted'">Entry deleted.</xsl:when>
        <xsl:when test="$done = 'useradded'">User added.</xsl:when>
        <xsl:when test="$done = 'userdeleted'">User deleted.</xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="string($text)">
      <p class="notice"><xsl:value-of select="$text"/></p>
    </xsl:if>
  </xsl:template>

  <!-- A simple property's text without the vCard parameters that older
       imports left before the value (CHARSET=UTF-8:..., LANGUAGE=en:...).
       Only a known parameter name counts, so that a text such as
       "WLAN=guest:secret" stays whole. -->
  <xsl:template name="plain">
    <xsl:param name="text" select="string(.)"/>
    <xsl:variable name="head" select="substring-before($text, ':')"/>
    <xsl:variable name="name"
        select="translate(substring-before($head, '='), 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')"/>
    <xsl:choose>
      <xsl:when test="not(contains($head, ' ')) and string($name) and contains('|CHARSET|ENCODING|LANGUAGE|VALUE|TYPE|', concat('|', $name, '|'))">
        <xsl:value-of select="substring-after($text, ':')"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The name parts of an entry joined as a person's name. -->
  <xsl:template name="name-from-parts">
    <xsl:param name="n" select="N"/>
    <xsl:value-of select="normalize-space(concat($n/PREFIX, ' ', $n/GIVEN, ' ', $n/MIDDLE, ' ', $n/FAMILY, ' ', $n/SUFFIX))"/>
  </xsl:template>

  <!-- The name under which an entry is shown: its formatted name, else its
       name parts, else its organisation or first e-mail address. -->
  <xsl:template name="display-name">
    <xsl:variable name="fn">
      <xsl:call-template name="plain"><xsl:with-param name="text" select="string(FN)"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="parts">
      <xsl:call-template name="name-from-parts"/>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="normalize-space($fn)"><xsl:value-of select="normalize-space($fn)"/></xsl:when>
      <xsl:when test="string($parts)"><xsl:value-of select="$parts"/></xsl:when>
      <xsl:when test="normalize-space(ORG/ORGNAME)"><xsl:value-of select="normalize-space(ORG/ORGNAME)"/></xsl:when>
      <xsl:when test="normalize-space(EMAIL/USERID)"><xsl:value-of select="normalize-space(EMAIL/USERID)"/></xsl:when>
      <xsl:otherwise>(no name)</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- An XPath string literal for a value: apostrophes when it holds none,
       double quotes otherwise. -->
  <xsl:template name="xpath-literal">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="not(contains($value, &quot;'&quot;))">
        <xsl:value-of select="concat(&quot;'&quot;, $value, &quot;'&quot;)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="concat('&quot;', $value, '&quot;')"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Replaces every `from` in `text` by `to`. -->
  <xsl:template name="replace">
    <xsl:param name="text"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:choose>
      <xsl:when test="contains($text, $from)">
        <xsl:value-of select="substring-before($text, $from)"/>
        <xsl:value-of select="$to"/>
        <xsl:call-template name="replace">
          <xsl:with-param name="text" select="substring-after($text, $from)"/>
          <xsl:with-param name="from" select="$from"/>
          <xsl:with-param name="to" select="$to"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Text escaped for XML markup: &, <, > and, for attribute values, ". -->
  <xsl:template name="xml-escape">
    <xsl:param name="text"/>
    <xsl:param name="quotes" select="false()"/>
    <xsl:variable name="amp">
      <xsl:call-template name="replace">
        <xsl:with-param name="text" select="$text"/>
        <xsl:with-param name="from" select="'&amp;'"/>
        <xsl:with-param name="to" select="'&amp;amp;'"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="lt">
      <xsl:call-template name="replace">
        <xsl:with-param name="text" select="$amp"/>
        <xsl:with-param name="from" select="'&lt;'"/>
        <xsl:with-param name="to" select="'&amp;lt;'"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="gt">
      <xsl:call-template name="replace">
        <xsl:with-param name="text" select="$lt"/>
        <xsl:with-param name="from" select="'&gt;'"/>
        <xsl:with-param name="to" select="'&amp;gt;'"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$quotes">
        <xsl:call-template name="replace">
          <xsl:with-param name="text" select="$gt"/>
          <xsl:with-param name="from" select="'&quot;'"/>
          <xsl:with-param name="to" select="'&amp;quot;'"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$gt"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Serialiser: writes elements as XML text (a string, never markup of the
       page), so that an edit page can post back the parts of a record that
       its form does not show. -->
  <xsl:template match="*" mode="serialize">
    <xsl:value-of select="concat('&lt;', name())"/>
    <xsl:for-each select="@*">
      <xsl:value-of select="concat(' ', name(), '=&quot;')"/>
      <xsl:call-template name="xml-escape">
        <xsl:with-param name="text" select="string(.)"/>
        <xsl:with-param name="quotes" select="true()"/>
      </xsl:call-template>
      <xsl:text>"</xsl:text>
    </xsl:for-each>
    <xsl:choose>
      <xsl:when test="node()">
        <xsl:text>&gt;</xsl:text>
        <xsl:apply-templates select="node()" mode="serialize"/>
        <xsl:value-of select="concat('&lt;/', name(), '&gt;')"/>
      </xsl:when>
      <xsl:otherwise><xsl:text>/&gt;</xsl:text></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text()" mode="serialize">
    <xsl:call-template name="xml-escape">
      <xsl:with-param name="text" select="string(.)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="comment() | processing-instruction()" mode="serialize"/>

</xsl:stylesheet>
