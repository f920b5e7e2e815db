-- wrk: PROPFIND of a collection with Depth 1, the request a CardDAV client
-- sends to learn which contacts changed. Credentials and "Connection: close"
-- come from the command line (-H).
wrk.method = "PROPFIND"
wrk.headers["Depth"] = "1"
wrk.headers["Content-Type"] = "application/xml; charset=utf-8"
wrk.body = '<?xml version="1.0" encoding="utf-8"?>\n' ..
  '<propfind xmlns="DAV:"><prop><getetag/><getcontenttype/></prop></propfind>\n'
