<?xml version="1.0" encoding="ISO-8859-1"?>
<!--
  The site's one style sheet, written into the head of every page.

  It is inline because the service answers every static file with the
  content type text/html, and browsers do not apply a linked style sheet of
  that type to a page in standards mode. Pages are written as XML, so the
  style text must not contain the characters ampersand or less-than (they
  would reach the browser as entity references inside the style element).
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns="http://www.w3.org/1999/xhtml">

  <xsl:template name="style">
    <style type="text/css"><xsl:text>
*, *::before, *::after { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body {
  margin: 0; background: #f4f6f7; color: #1f2328;
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
}
a { color: #17606a; }
a:hover { color: #0e454c; }
h1 { font-size: 1.5rem; margin: 0 0 .75rem; line-height: 1.25; word-wrap: break-word; }
h2 { font-size: 1.05rem; margin: 1.5rem 0 .5rem; color: #3b4650; }
p { margin: .5rem 0; }

.bar { background: #fff; border-bottom: 1px solid #d9dfe3; }
.bar-in {
  max-width: 960px; margin: 0 auto; padding: .5rem 1rem;
  display: flex; align-items: center; justify-content: space-between; flex-wrap: wrap; gap: .5rem;
}
.brand { display: flex; align-items: center; gap: .5rem; text-decoration: none; color: #1d6b72; font-weight: 700; font-size: 1.2rem; }
.brand img { display: block; border-radius: 6px; }
.nav { display: flex; flex-wrap: wrap; gap: .25rem; }
.nav a { text-decoration: none; padding: .35rem .7rem; border-radius: 6px; color: #3b4650; }
.nav a:hover { background: #eef2f3; }
.nav a.on { background: #e3f0f1; color: #125a62; font-weight: 600; }

.main { max-width: 960px; margin: 0 auto; padding: 1rem; }
.foot {
  max-width: 960px; margin: 1rem auto 2rem; padding: 0 1rem; color: #66717b; font-size: .85rem;
  display: flex; justify-content: space-between; flex-wrap: wrap; gap: .5rem;
}

.head { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; justify-content: space-between; margin-bottom: 1rem; }
.head h1 { margin: 0; }
.toolbar { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; margin-bottom: 1rem; }
.toolbar .search { flex: 1 1 16rem; display: flex; gap: .5rem; }
.toolbar .search input { flex: 1; min-width: 0; }

input[type=text], input[type=search], input[type=password], input[type=email],
input[type=tel], input[type=url], input[type=number], select, textarea {
  font: inherit; color: inherit; width: 100%; padding: .45rem .6rem;
  border: 1px solid #c4cdd3; border-radius: 6px; background: #fff;
}
textarea { min-height: 5rem; resize: vertical; }
input:focus, select:focus, textarea:focus, button:focus, a:focus { outline: 2px solid #3aa0ab; outline-offset: 1px; }
input[type=file] { font: inherit; max-width: 100%; }

.btn, button {
  font: inherit; display: inline-block; padding: .45rem .9rem; border-radius: 6px; cursor: pointer;
  border: 1px solid #c4cdd3; background: #fff; color: #1f2328; text-decoration: none; line-height: 1.3;
}
.btn:hover, button:hover { background: #eef2f3; color: #1f2328; }
.btn.primary, button.primary { background: #1d6b72; border-color: #1d6b72; color: #fff; }
.btn.primary:hover, button.primary:hover { background: #155459; }
.btn.danger, button.danger { color: #a4262c; border-color: #e0b4b6; }
.btn.danger:hover, button.danger:hover { background: #fbeeee; }
button.small { padding: .2rem .55rem; }

.panel { background: #fff; border: 1px solid #d9dfe3; border-radius: 8px; padding: 1rem; margin-bottom: 1rem; }
.notice { background: #e6f4ea; border: 1px solid #b7dfc2; color: #1e5631; padding: .5rem .75rem; border-radius: 6px; }
.error { background: #fbeeee; border: 1px solid #e0b4b6; color: #8a1f24; padding: .5rem .75rem; border-radius: 6px; }
.muted { color: #66717b; }
.hint { color: #66717b; font-size: .9rem; }

.cards { list-style: none; margin: 0; padding: 0; background: #fff; border: 1px solid #d9dfe3; border-radius: 8px; }
.cards li { border-top: 1px solid #e8ecef; }
.cards li:first-child { border-top: 0; }
.card { display: flex; align-items: center; gap: .75rem; padding: .6rem .9rem; text-decoration: none; color: inherit; }
a.card:hover { background: #f3f8f8; }
.avatar {
  flex: 0 0 2.4rem; width: 2.4rem; height: 2.4rem; border-radius: 50%;
  background: #d6ebed; color: #125a62; font-weight: 700; display: flex; align-items: center; justify-content: center;
}
.card .who { flex: 1 1 auto; min-width: 0; }
.card .nm { font-weight: 600; display: block; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.card .sub { color: #66717b; font-size: .9rem; display: block; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.card .reach { flex: 0 1 auto; text-align: right; color: #3b4650; font-size: .9rem; min-width: 0; }
.card .reach span { display: block; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.count { color: #66717b; font-size: .9rem; margin: .5rem 0; }
.empty { padding: 1.5rem; text-align: center; color: #66717b; }

.detail { display: grid; grid-template-columns: 9rem 1fr; gap: .35rem 1rem; margin: 0; }
.detail dt { color: #66717b; }
.detail dd { margin: 0; word-wrap: break-word; min-width: 0; }
.detail .lines { white-space: pre-line; }
.detail .kind { color: #66717b; font-size: .85rem; margin-left: .4rem; }
.actions { display: flex; flex-wrap: wrap; gap: .5rem; margin-top: 1rem; }
.actions form { margin: 0; }

.grid { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: .75rem 1rem; }
.grid .wide { grid-column: 1 / -1; }
label { display: block; font-size: .9rem; color: #3b4650; margin-bottom: .2rem; }
.check label { display: inline; font-size: 1rem; color: inherit; }
fieldset { border: 1px solid #d9dfe3; border-radius: 8px; padding: .75rem 1rem 1rem; margin: 0 0 1rem; background: #fff; }
legend { font-weight: 600; padding: 0 .35rem; }
.row { display: flex; gap: .5rem; align-items: center; margin-bottom: .5rem; }
.row select { flex: 0 0 9rem; width: 9rem; }
.row input { flex: 1 1 auto; min-width: 0; }
.template, .hide { display: none; }

table.list { width: 100%; border-collapse: collapse; background: #fff; border: 1px solid #d9dfe3; border-radius: 8px; }
table.list th, table.list td { text-align: left; padding: .55rem .75rem; border-top: 1px solid #e8ecef; }
table.list th { border-top: 0; color: #66717b; font-weight: 600; font-size: .9rem; }
.badge { display: inline-block; font-size: .75rem; padding: .05rem .45rem; border-radius: 999px; background: #e3f0f1; color: #125a62; }

@media (max-width: 640px) {
  body { font-size: 15px; }
  .main { padding: .75rem; }
  .grid { grid-template-columns: 1fr; }
  .detail { grid-template-columns: 1fr; gap: 0; }
  .detail dt { margin-top: .6rem; font-size: .85rem; }
  .card .reach { display: none; }
  .row select { flex-basis: 7.5rem; width: 7.5rem; }
  table.list .opt { display: none; }
}
</xsl:text></style>
  </xsl:template>

</xsl:stylesheet>
