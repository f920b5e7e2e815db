<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  One entry of the signed-in user (parameter id) for WAP phones. Stored
  text is written with every "$" doubled, as WML requires.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:include href="common.xsl"/>
  <xsl:include href="wml.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:param name="id" select="''"/>

  <xsl:template match="/">
    <xsl:variable name="entry" select="/*/vCard[ID = $id][OWNER[last()] = $USER][1]"/>
    <xsl:variable name="name">
      <xsl:for-each select="$entry"><xsl:call-template name="display-name"/></xsl:for-each>
    </xsl:variable>
    <xsl:variable name="title">
      <xsl:call-template name="wml-text"><xsl:with-param name="text" select="$name"/></xsl:call-template>
    </xsl:variable>
    <wml>
      <card id="entry" title="{$title}">
        <do type="prev" label="Back"><prev/></do>
        <xsl:choose>
          <xsl:when test="$entry">
            <xsl:for-each select="$entry">
              <p>
                <b><xsl:value-of select="$title"/></b>
                <br/>
                <xsl:if test="normalize-space(ORG[1]/ORGNAME)">
                  <xsl:call-template name="wml-text"><xsl:with-param name="text" select="string(ORG[1]/ORGNAME)"/></xsl:call-template>
                  <br/>
                </xsl:if>
                <xsl:for-each select="TEL[normalize-space(NUMBER)]">
                  <xsl:text>Tel: </xsl:text>
                  <a href="wtai://wp/mc;{translate(normalize-space(NUMBER), ' ()/.-$', '')}">
                    <xsl:call-template name="wml-text"><xsl:with-param name="text" select="string(NUMBER)"/></xsl:call-template>
                  </a>
                  <br/>
                </xsl:for-each>
                <xsl:for-each select="EMAIL[normalize-space(USERID)]">
                  <xsl:text>E-mail: </xsl:text>
                  <xsl:call-template name="wml-text"><xsl:with-param name="text" select="string(USERID)"/></xsl:call-template>
                  <br/>
                </xsl:for-each>
                <xsl:for-each select="ADR[normalize-space(.)]">
                  <xsl:for-each select="POBOX | EXTADR | STREET">
                    <xsl:call-template name="wml-text"/>
                    <br/>
                  </xsl:for-each>
                  <xsl:if test="normalize-space(concat(PCODE, LOCALITY))">
                    <xsl:call-template name="wml-text"><xsl:with-param name="text" select="normalize-space(concat(PCODE, ' ', LOCALITY))"/></xsl:call-template>
                    <br/>
                  </xsl:if>
                  <xsl:for-each select="REGION | CTRY">
                    <xsl:call-template name="wml-text"/>
                    <br/>
                  </xsl:for-each>
                </xsl:for-each>
                <xsl:if test="normalize-space(NOTE[1])">
                  <xsl:call-template name="wml-lines">
                    <xsl:with-param name="text"><xsl:call-template name="plain"><xsl:with-param name="text" select="string(NOTE[1])"/></xsl:call-template></xsl:with-param>
                  </xsl:call-template>
                  <br/>
                </xsl:if>
              </p>
            </xsl:for-each>
          </xsl:when>
          <xsl:otherwise>
            <p>This entry does not exist.</p>
          </xsl:otherwise>
        </xsl:choose>
        <p><a href="index.wml">All contacts</a></p>
      </card>
    </wml>
  </xsl:template>

</xsl:stylesheet>
