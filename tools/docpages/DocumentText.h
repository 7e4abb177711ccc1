/*
 * Holds the fixed texts that make_docpages draws and later writes out as the expected recognition
 * result. Each entry pairs its paragraphs with the language and the way up that the answer file
 * has to state. The renderer takes the entries in order, wraps the paragraphs itself and numbers
 * its output by position, so the table carries no layout, only words and their order. The data is
 * built once and is read-only afterwards.
 */
#pragma once
// The paragraphs of the document pages: letters, minutes and notes in English and German, as a
// user files them. Each page is a list of paragraphs; words are separated by single spaces.

#include <vector>

namespace rq::docpages {

// Plain aggregate, filled by position in the table below: language, flag, paragraphs. Reordering
// the fields means reordering each entry.
struct DocumentPageText {
    // Copied unchanged to the answer's language line; a plus sign joins two languages, as in
    // "deu+eng".
    const char* language; // Tesseract's name of the page's language(s)
    // The page is laid out upright in either case. When this is true, the finished pixels and word
    // boxes are turned by 180 degrees and the answer says orientation 180.
    bool upsideDown;      // the sheet lies the wrong way up on the glass
    // Each entry starts on a new line and is broken at the right margin by the renderer, which
    // splits at the space character only; a line break inside an entry would become part of a
    // word. The pointers refer to string literals and own nothing.
    std::vector<const char*> paragraphs;
};

// The static inside is built on the first call and shared by all callers, so the returned
// reference stays good until the program ends.
inline const std::vector<DocumentPageText>& documentPages() {
    // Position is the page number: the first entry becomes page-1, the upside-down one page-5. Add
    // new pages at the end to keep the existing numbers. Neighbouring literals are joined without
    // a separator, so each piece that continues has to end in a space. A page's text has to fit on
    // one sheet, as the renderer starts no second one.
    static const std::vector<DocumentPageText> pages = {
        {"eng",
         false,
         {"Dear Ms Hartley,",
          "Thank you for your letter of 14 March about the heating in the north wing of the library. We have "
          "now inspected the boiler room with the engineer from the council, and we agree that the old pump "
          "should be replaced before the winter. The new pump will be fitted in the second week of October, "
          "while the reading rooms are closed for the annual stocktaking.",
          "The cost of the work is covered by the maintenance budget of this year. You will receive a copy of "
          "the invoice as soon as the engineer has signed the final report. If the reading rooms must stay "
          "closed for longer than planned, we shall tell the members by post and on the notice board at the "
          "main entrance.",
          "Please keep this letter with the other papers of the building file, so that the next caretaker can "
          "find the history of the heating system quickly.",
          "With kind regards,", "Daniel Okafor, Facilities Manager"}},
        {"deu",
         false,
         {"Sehr geehrte Damen und Herren,",
          "wir bedanken uns für Ihre Anfrage vom 3. Februar. Die bestellten Regale werden in der nächsten Woche "
          "geliefert und von unseren Monteuren im Lager aufgebaut. Bitte sorgen Sie dafür, dass der Zugang über "
          "die Rampe an der Rückseite des Gebäudes frei bleibt.",
          "Die Rechnung über 1.250,00 Euro erhalten Sie getrennt per Post. Der Betrag ist innerhalb von dreißig "
          "Tagen ohne Abzug zu zahlen. Für Rückfragen steht Ihnen Frau Schäfer aus unserer Buchhaltung gern zur "
          "Verfügung.",
          "Mit freundlichen Grüßen,", "Jürgen Weiß, Vertrieb"}},
        {"eng",
         false,
         {"Minutes of the meeting of the garden committee held on Tuesday, 9 May, in the small hall. Present "
          "were the chair, the treasurer, the secretary and seven members. The minutes of the last meeting were "
          "read and approved without changes.",
          "The treasurer reported that the plant sale raised 412 pounds, which is more than last year. The "
          "committee agreed to spend part of this money on new tools and a water butt for the herb beds. "
          "Members who wish to help with the watering rota during the summer holidays should write their names "
          "on the list in the shed.",
          "The next meeting will take place on the first Tuesday of July at seven in the evening."}},
        {"deu",
         false,
         {"Liebe Mitglieder des Chors,",
          "unsere Probe am Donnerstag fällt wegen der Renovierung des Gemeindesaals aus. Wir treffen uns "
          "stattdessen am Freitag um neunzehn Uhr in der Aula der Grundschule. Bringt bitte eure Noten für das "
          "Frühlingskonzert mit, denn wir wollen die neuen Stücke zum ersten Mal vollständig singen.",
          "Wer beim Aufbau der Bühne helfen möchte, meldet sich bitte bis Mittwoch bei Lena. Getränke und "
          "belegte Brötchen gibt es wie immer in der Pause.",
          "Herzliche Grüße, euer Vorstand"}},
        {"eng",
         true,
         {"Instructions for the return of borrowed equipment. Every item must be cleaned and checked before it "
          "is returned to the store. Cables should be rolled loosely and tied with the strap that came with "
          "them. Batteries must be taken out of the cameras and placed in the charging box on the left shelf.",
          "Damaged items are not a problem if they are reported. Write a short note that says what happened and "
          "leave it with the item, so that the technician can repair it before the next booking. Missing items "
          "must be reported to the office on the same day."}},
        {"deu+eng",
         false,
         {"Delivery note number 20417. Contents of the parcel: two boxes of printer paper, one box of "
          "envelopes, twelve folders in blue and a set of labels. Please check the contents against this note "
          "and sign below.",
          "Lieferschein Nummer 20417. Inhalt des Pakets: zwei Kartons Druckerpapier, ein Karton "
          "Briefumschläge, zwölf Ordner in Blau und ein Satz Etiketten. Bitte prüfen Sie den Inhalt und "
          "unterschreiben Sie unten."}},
    };
    return pages;
}

} // namespace rq::docpages
