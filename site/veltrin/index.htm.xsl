<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  The address book: the signed-in user's entries sorted by name, the
  search box (parameter q), vCard import and export.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:include href="common.xsl"/>
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:param name="q" select="''"/>
  <xsl:param name="done" select="''"/>

  <xsl:variable name="query" select="translate(normalize-space($q), $fold-from, $fold-to)"/>
  <!-- An entry belongs to the user whose login the service wrote last. -->
  <xsl:variable name="mine" select="/*/vCard[OWNER[last()] = $USER]"/>
  <xsl:variable name="shown"
      select="$mine[not($query) or *[not(self::OWNER or self::ID)][contains(translate(., $fold-from, $fold-to), $query)]]"/>

  <xsl:template match="/">
    <html xml:lang="en" lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title" select="'Contacts'"/>
      </xsl:call-template>
      <body>
        <xsl:call-template name="topbar"/>
        <div class="main">
          <xsl:call-template name="notice">
            <xsl:with-param name="done" select="$done"/>
          </xsl:call-template>
          <div class="toolbar">
            <form class="search" method="get" action="index.htm">
              <input type="text" class="ph" name="q" value="{$q}" maxlength="256" title="Search contacts"/>
              <button type="submit">Search</button>
            </form>
            <a class="btn primary" href="edit.htm">New entry</a>
          </div>
          <xsl:call-template name="count"/>
          <xsl:choose>
            <xsl:when test="$shown">
              <ul class="cards" id="entries">
                <xsl:for-each select="$shown">
                  <xsl:sort select="translate(normalize-space(concat(N/FAMILY, ' ', N/GIVEN, ' ', substring(concat(concat(substring(substring-after(FN, ':'), 1 div contains(substring-before(FN, ':'), '=')), substring(FN, 1 div not(contains(substring-before(FN, ':'), '=')))), ' ', ORG/ORGNAME, ' ', EMAIL/USERID), 1 div not(normalize-space(concat(N/FAMILY, N/GIVEN)))))), $fold-from, $fold-to)"/>
                  <xsl:sort select="translate(FN, $fold-from, $fold-to)"/>
                  <li><xsl:call-template name="entry-row"/></li>
                </xsl:for-each>
              </ul>
            </xsl:when>
            <xsl:when test="$mine">
              <p class="empty panel">No entry matches your search.</p>
            </xsl:when>
            <xsl:otherwise>
              <p class="empty panel">Your address book is empty. Add an entry, or import a vCard file below.</p>
            </xsl:otherwise>
          </xsl:choose>

          <h2>Import and export</h2>
          <div class="panel">
            <form id="upload-form" method="post" action="index.htm" enctype="multipart/form-data">
              <input type="hidden" name="vcfupload" value="1"/>
              <label for="vcffile">Import a vCard file (.vcf) with one or more cards</label>
              <div class="row">
                <input type="file" id="vcffile" name="vcffile" accept=".vcf,text/vcard,text/x-vcard"/>
                <button type="submit">Import</button>
              </div>
              <p class="error form-error hide"><xsl:text> </xsl:text></p>
            </form>
            <p>
              <a class="dl" href="all.vcf">Download all my entries as a vCard file</a>
              <span class="muted"> (vCard 3.0)</span>
            </p>
          </div>
        </div>
        <xsl:call-template name="footer"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="count">
    <p class="count">
      <xsl:choose>
        <xsl:when test="$query">
          <xsl:value-of select="count($shown)"/>
          <xsl:text> of </xsl:text>
          <xsl:value-of select="count($mine)"/>
          <xsl:text> entries match "</xsl:text>
          <xsl:value-of select="normalize-space($q)"/>
          <xsl:text>". </xsl:text>
          <a href="index.htm">Show all</a>
        </xsl:when>
        <xsl:when test="count($mine) = 1">1 entry</xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="count($mine)"/>
          <xsl:text> entries</xsl:text>
        </xsl:otherwise>
      </xsl:choose>
    </p>
  </xsl:template>

  <!-- One line of the list: initial, name, organisation, first phone and
       e-mail address; a link to the entry when it has an identifier. -->
  <xsl:template name="entry-row">
    <xsl:variable name="name">
      <xsl:call-template name="display-name"/>
    </xsl:variable>
    <xsl:variable name="sub" select="normalize-space(concat(TITLE[1], substring(', ', 1, 2 * (normalize-space(TITLE[1]) != '' and normalize-space(ORG[1]/ORGNAME) != '')), ORG[1]/ORGNAME))"/>
    <xsl:choose>
      <xsl:when test="normalize-space(ID)">
        <a class="card" href="entry.htm?id={normalize-space(ID)}">
          <xsl:call-template name="row-content"><xsl:with-param name="name" select="$name"/><xsl:with-param name="sub" select="$sub"/></xsl:call-template>
        </a>
      </xsl:when>
      <xsl:otherwise>
        <div class="card">
          <xsl:call-template name="row-content"><xsl:with-param name="name" select="$name"/><xsl:with-param name="sub" select="$sub"/></xsl:call-template>
        </div>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="row-content">
    <xsl:param name="name"/>
    <xsl:param name="sub"/>
    <span class="avatar">
      <xsl:value-of select="translate(substring($name, 1, 1), $lower, $upper)"/>
    </span>
    <span class="who">
      <span class="nm"><xsl:value-of select="$name"/></span>
      <xsl:if test="$sub">
        <span class="sub"><xsl:value-of select="$sub"/></span>
      </xsl:if>
    </span>
    <xsl:if test="TEL[normalize-space(NUMBER)] or EMAIL[normalize-space(USERID)]">
    <span class="reach">
      <xsl:if test="TEL[normalize-space(NUMBER)]">
        <span><xsl:value-of select="TEL[normalize-space(NUMBER)][1]/NUMBER"/></span>
      </xsl:if>
      <xsl:if test="EMAIL[normalize-space(USERID)]">
        <span><xsl:value-of select="EMAIL[normalize-space(USERID)][1]/USERID"/></span>
      </xsl:if>
    </span>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
