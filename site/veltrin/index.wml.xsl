<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  The address book for WAP phones: a card with the signed-in user's
  entries and a card that adds an entry through postfield.

  In WML a "$" starts a variable, so every stored text is written with its
  "$" doubled.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:include href="common.xsl"/>
  <xsl:include href="wml.xsl"/>
  <!-- The service writes the page itself; US-ASCII only makes other XSLT
       processors write characters beyond ASCII as references, as it does. -->
  <xsl:output method="xml" encoding="US-ASCII" omit-xml-declaration="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:template match="/">
    <xsl:variable name="mine" select="/*/vCard[OWNER[last()] = $USER]"/>
    <wml>
      <card id="list" title="Contacts">
        <p>
          <a href="#add">New entry</a>
        </p>
        <p>
          <xsl:for-each select="$mine[normalize-space(ID)]">
            <xsl:sort select="translate(normalize-space(concat(N/FAMILY, ' ', N/GIVEN, ' ', substring(concat(concat(substring(substring-after(FN, ':'), 1 div contains(substring-before(FN, ':'), '=')), substring(FN, 1 div not(contains(substring-before(FN, ':'), '=')))), ' ', ORG/ORGNAME, ' ', EMAIL/USERID), 1 div not(normalize-space(concat(N/FAMILY, N/GIVEN)))))), $fold-from, $fold-to)"/>
            <xsl:variable name="name"><xsl:call-template name="display-name"/></xsl:variable>
            <a href="entry.wml?id={normalize-space(ID)}">
              <xsl:call-template name="wml-text"><xsl:with-param name="text" select="$name"/></xsl:call-template>
            </a>
            <br/>
          </xsl:for-each>
          <xsl:if test="not($mine)">No entries yet.</xsl:if>
        </p>
      </card>
      <card id="add" title="New entry">
        <do type="prev" label="Back"><prev/></do>
        <p>
          <xsl:text>Name:</xsl:text>
          <input name="fn" title="Name"/>
          <xsl:text>Phone:</xsl:text>
          <input name="tel" title="Phone"/>
          <xsl:text>E-mail:</xsl:text>
          <input name="mail" title="E-mail"/>
          <anchor title="Save">
            <xsl:text>Save</xsl:text>
            <go href="index.wml" method="post">
              <postfield name="xPath" value=""/>
              <postfield name="Command" value="insert"/>
              <postfield name="XML" value="&lt;vCard&gt;&lt;FN&gt;$(fn)&lt;/FN&gt;&lt;TEL&gt;&lt;NUMBER&gt;$(tel)&lt;/NUMBER&gt;&lt;CELL/&gt;&lt;VOICE/&gt;&lt;/TEL&gt;&lt;EMAIL&gt;&lt;USERID&gt;$(mail)&lt;/USERID&gt;&lt;INTERNET/&gt;&lt;/EMAIL&gt;&lt;/vCard&gt;"/>
              <postfield name="Redirect" value="index.wml"/>
            </go>
          </anchor>
        </p>
      </card>
    </wml>
  </xsl:template>

</xsl:stylesheet>
