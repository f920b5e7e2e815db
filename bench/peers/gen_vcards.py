#!/usr/bin/env python3
"""Writes a file of realistic vCards for the peer benchmark.

Every card has a UID, a formatted and a structured name (many with accented
letters), two to four phone numbers and one to three e-mail addresses with
type words, one or two postal addresses, an organisation with units, a title,
a birthday, a web address, categories and notes. About a third of the notes
are long and folded over several lines; another third are quoted-printable
(with encoded line breaks and accented letters) on one long line.

Type words come in one of two spellings of the same data:
  --types bare   TEL;WORK;VOICE:...       (vCard 2.1 style, the default)
  --types param  TEL;TYPE=WORK,VOICE:...  (vCard 3.0 style)
Veltrin reads both (the benchmark sends it the bare form); Radicale keeps
the types only in the TYPE= form and silently drops bare ones. Everything else is byte for byte the same
in both spellings. Text is UTF-8; lines end with CR LF.

The output depends only on the count, the seed and the spelling, so every
run of the benchmark sends the same cards to every server, and the first N
cards of a larger set are the cards of the set of N.

Usage: gen_vcards.py COUNT OUTPUT [--seed N] [--types bare|param] [--split DIR]
  --split DIR  also writes each card to DIR/NNNNNN.vcf (for one PUT per card)
"""

import argparse
import os
import random
import sys

GIVEN = [
    "José", "Zoë", "Björn", "François", "Søren", "Ana", "Renée", "Jürgen",
    "Anaïs", "Noël", "Inês", "Łukasz", "Ægir", "Chloé", "Mónica", "Håkon",
    "Maria", "Peter", "Karin", "Thomas", "Élodie", "Agnès", "Dvořák", "Jiří",
    "Sinéad", "Pål", "Zoltán", "Gülşen", "Ömer", "Émile", "Lorenzo", "Núria",
    "Ingrid", "Matthias", "Sophie", "Yannick", "Aurélie", "Tomás", "Małgorzata",
    "Björk", "Étienne", "Ramón", "Linnéa", "Dóra", "Kristján", "Anne-Sophie",
]
FAMILY = [
    "Müller", "García", "Østergaard", "Núñez", "Čapek", "Lefèvre", "O'Brien",
    "Schröder", "Åkesson", "Gonçalves", "Weiß", "Dupré", "Kovačević", "Jäger",
    "Fernández", "Brontë", "Smith", "Nowak", "Hernández", "Lindström", "Ibáñez",
    "Strauß", "Mäkinen", "Rodríguez", "Kühn", "Lévesque", "Sørensen", "Pérez",
    "Żukowski", "Großmann", "Ó Súilleabháin", "Van der Berg", "De la Cruz",
    "Björklund", "Castaño", "Fischer", "Bäcker", "Lopes", "Halvorsen",
]
PREFIX = ["", "", "", "", "Dr.", "Prof.", "Mag.", "Ing."]
SUFFIX = ["", "", "", "", "", "Jr.", "MBA", "PhD"]
ORGS = [
    ("Fábrica Ñandú S.A.", ["Ventas", "Exportación"]),
    ("Müller & Söhne GmbH", ["Einkauf"]),
    ("Société Générale d'Édition", ["Rédaction", "Photo"]),
    ("Nordisk Fjäll AB", ["Utveckling"]),
    ("Café Crème SARL", []),
    ("Stadtwerke Köln", ["Netzbetrieb", "Störungsdienst"]),
    ("Universidad de Málaga", ["Facultad de Ciencias"]),
    ("Øresund Logistik ApS", ["Lager"]),
    ("Acme Widgets Ltd.", ["R&D", "Quality"]),
    ("Zürcher Kantonalbank", ["Privatkunden"]),
]
TITLES = [
    "Jefe de ventas", "Geschäftsführerin", "Rédacteur en chef", "Projektledare",
    "Sales Engineer", "Ingénieure d'études", "Buchhalter", "Head of Quality",
    "Responsable achats", "Software-Entwicklerin",
]
STREETS = [
    ("Hauptstraße {n}", "Berlin", "", "10115", "Deutschland"),
    ("Calle de Alcalá {n}", "Madrid", "Madrid", "28014", "España"),
    ("{n}, rue de la Paix", "Paris", "Île-de-France", "75002", "France"),
    ("Drottninggatan {n}", "Stockholm", "", "111 51", "Sverige"),
    ("Bahnhofstrasse {n}", "Zürich", "ZH", "8001", "Schweiz"),
    ("{n} Baker Street", "London", "", "NW1 6XE", "United Kingdom"),
    ("Nørregade {n}", "København K", "", "1165", "Danmark"),
    ("Rua Augusta {n}", "Lisboa", "", "1100-048", "Portugal"),
    ("Václavské náměstí {n}", "Praha 1", "", "110 00", "Česko"),
    ("Mäkelänkatu {n}", "Helsinki", "", "00510", "Suomi"),
]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.de",
           "correo.example.es", "courriel.example.fr"]
CATEGORIES = ["Kunden", "Lieferanten", "Familie", "Freunde", "Messe 2023",
              "Clientes", "Fournisseurs", "VIP", "Verein", "Newsletter"]
NOTE_WORDS = (
    "Treffen auf der Messe in Köln, Rückruf wegen des Angebots vereinbart. "
    "Prefiere llamadas por la mañana; habla español e inglés. "
    "Réunion prévue à Genève après les fêtes, penser à la déclaration. "
    "Hat zwei Kinder und spielt gern Schach im Verein. "
    "Sends invoices by e-mail only, quarterly, with the purchase order number. "
    "Låter hälsa att leveransen är försenad två veckor. "
    "Geburtstagskarte nicht vergessen; mag keinen Kaffee, nur Tee. "
).split()

ASCII_FOLD = str.maketrans({
    "à": "a", "á": "a", "â": "a", "ä": "ae", "å": "aa", "æ": "ae", "ã": "a",
    "ç": "c", "č": "c", "ć": "c", "è": "e", "é": "e", "ê": "e", "ë": "e",
    "ì": "i", "í": "i", "î": "i", "ï": "i", "ł": "l", "ñ": "n", "ò": "o",
    "ó": "o", "ô": "o", "ö": "oe", "ø": "oe", "ő": "o", "ş": "s", "ß": "ss",
    "ù": "u", "ú": "u", "û": "u", "ü": "ue", "ř": "r", "ý": "y", "ž": "z",
    "ż": "z", "ě": "e", "á": "a", "ð": "d", "þ": "th", "'": "", " ": "",
    "-": "",
})


def mail_name(text):
    return text.lower().translate(ASCII_FOLD)


def fold(line, width=75):
    """Folds a content line: CR LF and one blank before each continuation.

    Folds only between two characters that are not blanks, so that readers
    which trim folded lines and readers which drop only the first blank read
    the same value. Width counts characters, not bytes, so no UTF-8
    sequence is ever cut.
    """
    out = []
    first = True
    while len(line) > (width if first else width - 1):
        at = width if first else width - 1
        while at > 20 and (line[at - 1] == " " or line[at] == " "):
            at -= 1
        if at <= 20:
            break
        out.append(line[:at])
        line = line[at:]
        first = False
    out.append(line)
    return "\r\n ".join(out)


def quoted_printable(text):
    """Quoted-printable of the UTF-8 bytes of text, on one line.

    Every byte outside printable ASCII and "=" is encoded; line breaks in
    the text become =0D=0A. There are no soft line breaks: vobject, which
    Radicale reads cards with, refuses them outside vCard 2.1.
    """
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        out.append(c if (33 <= b <= 126 and c != "=") or c == " " else "=%02X" % b)
    return "".join(out)


def note_text(rnd, words):
    return " ".join(rnd.choice(NOTE_WORDS) for _ in range(words))


def types(words, spelling):
    if spelling == "param":
        return "TYPE=" + ",".join(words)
    return ";".join(words)


def card(rnd, index, spelling):
    given = rnd.choice(GIVEN)
    family = rnd.choice(FAMILY)
    middle = rnd.choice(["", "", "", "Maria", "Luis", "Émilie"])
    prefix = rnd.choice(PREFIX)
    suffix = rnd.choice(SUFFIX)
    formatted = " ".join(p for p in (prefix, given, middle, family, suffix) if p)
    org, units = rnd.choice(ORGS)
    lines = [
        "BEGIN:VCARD",
        "VERSION:3.0",
        "UID:bench-%06d-%08x@veltrin.test" % (index, rnd.getrandbits(32)),
        "FN:" + formatted,
        "N:%s;%s;%s;%s;%s" % (family, given, middle, prefix, suffix),
    ]
    if rnd.random() < 0.3:
        lines.append("NICKNAME:" + given[:3] + rnd.choice(["i", "o", "y"]))
    # One unit at most: vobject cannot write a unit list back ("a;b,c").
    lines.append("ORG:" + ";".join([org] + units[:1]))
    lines.append("TITLE:" + rnd.choice(TITLES))
    phone_types = [["WORK", "VOICE"], ["HOME", "VOICE"], ["CELL"],
                   ["WORK", "FAX"], ["HOME"], ["PAGER"]]
    rnd.shuffle(phone_types)
    for words in phone_types[: rnd.randint(2, 4)]:
        number = "+%d %d %d" % (rnd.choice([34, 41, 44, 45, 46, 49, 33]),
                                rnd.randint(20, 999), rnd.randint(100000, 9999999))
        lines.append("TEL;%s:%s" % (types(words, spelling), number))
    mail_types = [["INTERNET", "PREF"], ["INTERNET", "HOME"], ["INTERNET", "WORK"]]
    user = "%s.%s" % (mail_name(given), mail_name(family))
    for words in mail_types[: rnd.randint(1, 3)]:
        lines.append("EMAIL;%s:%s%s@%s" % (types(words, spelling), user,
                                           "" if words[-1] == "PREF" else str(rnd.randint(1, 99)),
                                           rnd.choice(DOMAINS)))
    for kind in ["WORK", "HOME"][: rnd.randint(1, 2)]:
        street, city, region, code, country = rnd.choice(STREETS)
        lines.append("ADR;%s:;;%s;%s;%s;%s;%s" % (
            types([kind, "POSTAL"], spelling), street.format(n=rnd.randint(1, 240)), city, region, code, country))
    lines.append("BDAY:%04d-%02d-%02d" % (rnd.randint(1940, 2005), rnd.randint(1, 12),
                                           rnd.randint(1, 28)))
    lines.append("URL:https://www.%s/~%s" % (rnd.choice(DOMAINS), mail_name(family)))
    lines.append("CATEGORIES:" + ",".join(rnd.sample(CATEGORIES, rnd.randint(1, 3))))
    kind = index % 3
    if kind == 0:
        lines.append(fold("NOTE:" + note_text(rnd, rnd.randint(30, 60))))
    elif kind == 1:
        text = note_text(rnd, rnd.randint(10, 25)) + "\r\n" + note_text(rnd, rnd.randint(5, 15))
        lines.append("NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:" + quoted_printable(text))
    else:
        lines.append("NOTE:" + note_text(rnd, rnd.randint(3, 10)))
    lines.append("REV:2024-%02d-%02dT%02d:%02d:00Z" % (rnd.randint(1, 12), rnd.randint(1, 28),
                                                      rnd.randint(0, 23), rnd.randint(0, 59)))
    lines.append("END:VCARD")
    return "\r\n".join(lines) + "\r\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", type=int)
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--types", choices=["bare", "param"], default="bare")
    parser.add_argument("--split", metavar="DIR")
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    cards = [card(rnd, i, args.types) for i in range(args.count)]
    with open(args.output, "wb") as f:
        for c in cards:
            f.write(c.encode("utf-8"))
    if args.split:
        os.makedirs(args.split, exist_ok=True)
        for i, c in enumerate(cards):
            with open(os.path.join(args.split, "%06d.vcf" % i), "wb") as f:
                f.write(c.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
