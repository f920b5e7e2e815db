<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  One entry of the signed-in user (parameter id): every field, and the
  links to edit, download and delete it.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="common.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:param name="id" select="''"/>
  <xsl:param name="done" select="''"/>

  <xsl:variable name="entry" select="/*/vCard[ID = $id][OWNER[last()] = $USER][1]"/>

  <xsl:template match="/">
    <xsl:variable name="name">
      <xsl:for-each select="$entry"><xsl:call-template name="display-name"/></xsl:for-each>
    </xsl:variable>
    <html xml:lang="en" lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="$name"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar"/>
        <div class="main">
          <xsl:call-template name="notice">
            <xsl:with-param name="done" select="$done"/>
          </xsl:call-template>
          <p><a href="index.htm">&#171; All contacts</a></p>
          <xsl:choose>
            <xsl:when test="$entry">
              <xsl:for-each select="$entry">
                <xsl:call-template name="entry">
                  <xsl:with-param name="name" select="string($name)"/>
                </xsl:call-template>
              </xsl:for-each>
            </xsl:when>
            <xsl:otherwise>
              <p class="error">This entry does not exist, or it is not one of yours.</p>
            </xsl:otherwise>
          </xsl:choose>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="entry">
    <xsl:param name="name"/>
    <div class="panel" id="entry">
      <h1><xsl:value-of select="$name"/></h1>
      <xsl:if test="normalize-space(TITLE[1]) or normalize-space(ORG[1])">
        <p class="muted">
          <xsl:call-template name="plain"><xsl:with-param name="text" select="string(TITLE[1])"/></xsl:call-template>
          <xsl:if test="normalize-space(TITLE[1]) and normalize-space(ORG[1])">, </xsl:if>
          <xsl:value-of select="ORG[1]/ORGNAME"/>
          <xsl:for-each select="ORG[1]/ORGUNIT">
            <xsl:text>, </xsl:text>
            <xsl:value-of select="."/>
          </xsl:for-each>
        </p>
      </xsl:if>
      <dl class="detail">
        <xsl:text> </xsl:text>
        <xsl:for-each select="TEL[normalize-space(NUMBER)]">
          <dt>Phone</dt>
          <dd>
            <a href="tel:{translate(normalize-space(NUMBER), ' ()/.-', '')}"><xsl:value-of select="NUMBER"/></a>
            <xsl:call-template name="kinds"/>
          </dd>
        </xsl:for-each>
        <xsl:for-each select="EMAIL[normalize-space(USERID)]">
          <dt>E-mail</dt>
          <dd>
            <a href="mailto:{normalize-space(USERID)}"><xsl:value-of select="USERID"/></a>
            <xsl:call-template name="kinds"/>
          </dd>
        </xsl:for-each>
        <xsl:for-each select="ADR[normalize-space(.)]">
          <dt>Address</dt>
          <dd>
            <xsl:for-each select="POBOX | EXTADR | STREET">
              <xsl:value-of select="."/><br/>
            </xsl:for-each>
            <xsl:if test="PCODE or LOCALITY">
              <xsl:value-of select="normalize-space(concat(PCODE, ' ', LOCALITY))"/><br/>
            </xsl:if>
            <xsl:if test="REGION"><xsl:value-of select="REGION"/><br/></xsl:if>
            <xsl:if test="CTRY"><xsl:value-of select="CTRY"/><br/></xsl:if>
            <xsl:call-template name="kinds"/>
          </dd>
        </xsl:for-each>
        <xsl:for-each select="LABEL[normalize-space(LINE)]">
          <dt>Address label</dt>
          <dd><xsl:value-of select="LINE"/><xsl:call-template name="kinds"/></dd>
        </xsl:for-each>
        <xsl:apply-templates select="NICKNAME[normalize-space(.)][1] | (BDAY | URL | ROLE | TZ | NOTE)[normalize-space(.)] | CATEGORIES | GEO" mode="field"/>
      </dl>
      <div class="actions">
        <xsl:if test="normalize-space(ID)">
          <a class="btn primary" href="edit.htm?id={normalize-space(ID)}">Edit</a>
          <a class="btn dl" href="entry.vcf?id={normalize-space(ID)}">Download vCard</a>
          <form method="post" action="index.htm">
            <input type="hidden" class="confirm" value="Delete {$name}? This cannot be undone."/>
            <xsl:variable name="literal">
              <xsl:call-template name="xpath-literal">
                <xsl:with-param name="value" select="normalize-space(ID)"/>
              </xsl:call-template>
            </xsl:variable>
            <input type="hidden" name="xPath" value="/*/vCard[ID={$literal}]"/>
            <input type="hidden" name="Command" value="delete"/>
            <input type="hidden" name="Redirect" value="index.htm?done=deleted"/>
            <button type="submit" class="danger">Delete</button>
          </form>
        </xsl:if>
      </div>
    </div>
  </xsl:template>

  <!-- The type words of a phone, e-mail address or address, as words. -->
  <xsl:template name="kinds">
    <xsl:variable name="words">
      <xsl:for-each select="*[not(self::NUMBER or self::USERID or self::LINE or self::POBOX or self::EXTADR or self::STREET
                              or self::LOCALITY or self::REGION or self::PCODE or self::CTRY or self::VOICE or self::INTERNET
                              or self::INTL or self::POSTAL or self::PARCEL or self::DOM or self::X400)]">
        <xsl:text> </xsl:text>
        <xsl:choose>
          <xsl:when test="self::CELL">mobile</xsl:when>
          <xsl:when test="self::PREF">preferred</xsl:when>
          <xsl:otherwise><xsl:value-of select="translate(name(), $upper, $lower)"/></xsl:otherwise>
        </xsl:choose>
      </xsl:for-each>
    </xsl:variable>
    <xsl:if test="normalize-space($words)">
      <span class="kind"><xsl:value-of select="normalize-space($words)"/></span>
    </xsl:if>
  </xsl:template>

  <xsl:template match="NICKNAME" mode="field">
    <dt>Nickname</dt>
    <dd>
      <xsl:for-each select="../NICKNAME[normalize-space(.)]">
        <xsl:if test="position() != 1">, </xsl:if>
        <xsl:value-of select="."/>
      </xsl:for-each>
    </dd>
  </xsl:template>

  <xsl:template match="BDAY" mode="field">
    <dt>Birthday</dt>
    <dd><xsl:call-template name="plain"/></dd>
  </xsl:template>

  <!-- A web address becomes a link only for http and https, so that no
       stored text can become a script link. -->
  <xsl:template match="URL" mode="field">
    <xsl:variable name="url" select="normalize-space(.)"/>
    <xsl:variable name="low" select="translate($url, $upper, $lower)"/>
    <dt>Web site</dt>
    <dd>
      <xsl:choose>
        <xsl:when test="starts-with($low, 'http://') or starts-with($low, 'https://')">
          <a href="{$url}" rel="noopener noreferrer"><xsl:value-of select="$url"/></a>
        </xsl:when>
        <xsl:when test="contains($url, '.') and not(contains($url, ':')) and not(contains($url, ' '))">
          <a href="http://{$url}" rel="noopener noreferrer"><xsl:value-of select="$url"/></a>
        </xsl:when>
        <xsl:otherwise><xsl:value-of select="$url"/></xsl:otherwise>
      </xsl:choose>
    </dd>
  </xsl:template>

  <xsl:template match="CATEGORIES" mode="field">
    <xsl:if test="normalize-space(.)">
      <dt>Categories</dt>
      <dd>
        <xsl:for-each select="KEYWORD">
          <xsl:if test="position() != 1">, </xsl:if>
          <xsl:value-of select="."/>
        </xsl:for-each>
      </dd>
    </xsl:if>
  </xsl:template>

  <xsl:template match="ROLE" mode="field">
    <dt>Role</dt>
    <dd><xsl:call-template name="plain"/></dd>
  </xsl:template>

  <xsl:template match="TZ" mode="field">
    <dt>Time zone</dt>
    <dd><xsl:call-template name="plain"/></dd>
  </xsl:template>

  <xsl:template match="GEO" mode="field">
    <xsl:if test="normalize-space(.)">
      <dt>Position</dt>
      <dd><xsl:value-of select="concat(LAT, ', ', LON)"/></dd>
    </xsl:if>
  </xsl:template>

  <!-- A note keeps the line breaks that it was typed with. -->
  <xsl:template match="NOTE" mode="field">
    <dt>Note</dt>
    <dd class="lines"><xsl:call-template name="plain"/></dd>
  </xsl:template>

</xsl:stylesheet>
