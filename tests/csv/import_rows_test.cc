// The rows of a CSV file read in-process: what a spreadsheet writes comes in whole, and every
// kind of bad row is named with its line and column, in characters, and leaves no record.
#include "csv/import_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "csv/code_page.h"
#include "support/harness.h"

namespace {

using csv::Kind;
using harness::game_record;
using harness::prev_record;

// The rows as the archive records they are saved as.
std::string laid_out(Kind kind, const csv::ParsedRows& parsed) {
  // Stays empty when parsed holds no rows, which is what a case with a fault or a header alone
  // expects.
  std::string records;
  // Carries the progress from one call of lay_out to the next. parsed is const and the other
  // arguments stay the same, so a place made anew inside the loop would begin at the first row
  // each time and the loop would not end.
  csv::RowsPlace place;
  // Room for three records of 248 bytes. The 3 handed to lay_out is its limit in records, not
  // bytes, so the two numbers have to change together, and block must hold three records of the
  // larger kind.
  unsigned char block[3 * 248];
  // A count of 0 ends the loop. The last block may be part full, so only count records are
  // appended; the bytes behind them are left over from the call before, or were never set.
  while (std::size_t count = csv::lay_out(kind, parsed, place, block, 3))
    records.append(reinterpret_cast<const char*>(block), count * csv::record_size(kind));
  return records;
}

// Loads the code page before each test, since the rows are turned from UTF-8 into code page 437 as
// they are parsed.
class ImportRows : public testing::Test {
 protected:
  void SetUp() override {
    platform::Result r = csv::load_code_page();
    // A fatal failure here makes googletest skip the test's body, so a table that did not load
    // shows as this one message and not as a failure of every case.
    ASSERT_TRUE(r.ok()) << r.what;
  }
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in the order it reads
struct GoodCase {
  const char* what;
  Kind kind;
  // A std::string and not a C string, because a case may hold a NUL. Such a case gives its length
  // by hand, as the 32 of the control bytes does, and that number must be counted again when its
  // text changes.
  std::string text;
  // The expected records one behind the other, in the order of the rows, with nothing between
  // them.
  std::string records;
  // Last and with a default, so that only the cases that hold control characters need to name it.
  bool allow_control = false;
};

// The limit of 60 is in characters, not bytes: "Caff\xC3\xA8 " is 6 characters in 7 bytes, and
// with 54 more it fills a field exactly. One apostrophe comes off only under a header whose names
// have one, and only from the front: ''Allo 'Allo gives 'Allo 'Allo, and x'' stays as it is. Under
// a plain header '5 keeps its apostrophe.
const GoodCase kGood[] = {
    {"the header alone", Kind::kGames, "mese,anno,voto,titolo\r\n", ""},
    {"a spreadsheet's file: a byte order mark, LF ends, doubled quotes, no last line end",
     Kind::kGames,
     "\xEF\xBB\xBFmese,anno,voto,titolo\n3,1990,9,\"Il \"\"Re\"\", parte 2\"\n4,1991,7,Doom",
     game_record("3", "1990", "9", "Il \"Re\", parte 2") + game_record("4", "1991", "7", "Doom")},
    {"CR LF ends and a line break inside a quoted title", Kind::kGames,
     "mese,anno,voto,titolo\r\n3,1990,9,\"uno\r\ndue\"\r\n",
     game_record("3", "1990", "9", "uno\r\ndue"), true},
    {"control bytes, when they are allowed", Kind::kPreviews,
     std::string("mese,anno,titolo\n\x1B[2J,\x07,\"a\0\tb\x7F\"\n", 32),
     prev_record("\x1B[2J", "\x07", std::string("a\0\tb\x7F", 5)), true},
    {"the spreadsheet-safe form: one apostrophe taken off each field that has one", Kind::kGames,
     "'mese,'anno,'voto,'titolo\r\n'03,1990,'=1+1,''Allo 'Allo\r\n3,'1/2,x'',\"'\t+1\"\r\n",
     game_record("03", "1990", "=1+1", "'Allo 'Allo") + game_record("3", "1/2", "x''", "\t+1"),
     true},
    {"the spreadsheet-safe form with every field quoted, as a spreadsheet may save it",
     Kind::kPreviews, "\"'mese\",\"'anno\",\"'titolo\"\n\"'-5\",\"\",\"''\"\n",
     prev_record("-5", "", "'")},
    {"apostrophes are text without the spreadsheet-safe header", Kind::kPreviews,
     "mese,anno,titolo\n'5,'',''Allo\n", prev_record("'5", "''", "''Allo")},
    {"empty fields, blanks kept at both ends of a field", Kind::kGames,
     "mese,anno,voto,titolo\r\n,,,\r\n  a , b,c , d \r\n",
     game_record("", "", "", "") + game_record("  a ", " b", "c ", " d ")},
    {"blank lines between rows are no rows", Kind::kPreviews,
     "mese,anno,titolo\n\n5,1992,Quake\n\r\n\n6,1992,Loom\n\n",
     prev_record("5", "1992", "Quake") + prev_record("6", "1992", "Loom")},
    {"code page 437 letters and signs, 60 of them", Kind::kPreviews,
     "mese,anno,titolo\n\xC2\xB0,\xE2\x96\xA0,Caff\xC3\xA8 " + std::string(54, 'x') + "\n",
     prev_record("\xF8", "\xFE", "Caff\x8A " + std::string(54, 'x'))},
};

TEST_F(ImportRows, WhatASpreadsheetWritesComesInWhole) {
  for (const GoodCase& c : kGood) {
    csv::ParsedRows parsed = csv::parse_rows(c.kind, c.text, 0, {c.allow_control});
    // What is streamed is evaluated only when the expectation fails, so faults[0] is read only
    // where there is a fault.
    EXPECT_TRUE(parsed.faults.empty()) << c.what << ": " << parsed.faults[0].reason;
    EXPECT_EQ(laid_out(c.kind, parsed), c.records) << c.what;
    // The count is a field of its own, so it is checked against the size of the expected records:
    // two games are 496 bytes, and 496 / 248 is 2. The header alone must give 0.
    EXPECT_EQ(parsed.count, c.records.size() / csv::record_size(c.kind)) << c.what;
  }
}

// One text with exactly one bad row, and where and how it must be reported. There is no
// allow_control here: these cases run with the default, which refuses control characters.
struct BadCase {
  const char* what;
  Kind kind;
  std::string text;
  // Both count from 1. The line is the one where the fault stands, which for a quoted field with
  // line breaks may lie below the line where its row begins.
  std::size_t line, column;
  std::string reason;
};

const std::string kGames = "mese,anno,voto,titolo\r\n";

// Columns count characters, with quotes and taken-off apostrophes included. In
// 3,1990,9,Caff\xC3\xA8 \xE2\x82\xAC the title begins at 10 and the euro sign is at 16, though it
// is the 17th byte. A row too short is reported just past its end (3,1990,Zelda has 12 characters,
// so 13), a field too long at its first character, and an unclosed quote at the quote. A literal
// is split after \xBF where a 9 follows, since the escape would otherwise take the 9 in as a hex
// digit.
const BadCase kBad[] = {
    {"an empty file", Kind::kGames, "", 1, 1,
     "the file is empty; its first row must be the header mese,anno,voto,titolo"},
    {"a byte order mark and nothing else", Kind::kGames, "\xEF\xBB\xBF", 1, 1,
     "the file is empty; its first row must be the header mese,anno,voto,titolo"},
    {"no header row", Kind::kGames, "3,1990,9,Zelda\r\n", 1, 1,
     "the first row must be the header mese,anno,voto,titolo (its names between commas, semicolons "
     "or tabs); it was read with a comma as the separator, the first one it holds"},
    {"the previews' header for games", Kind::kGames, "mese,anno,titolo\r\n", 1, 1,
     "the first row must be the header mese,anno,voto,titolo (its names between commas, semicolons "
     "or tabs); it was read with a comma as the separator, the first one it holds"},
    {"a header in capitals", Kind::kPreviews, "Mese,Anno,Titolo\n", 1, 1,
     "the first row must be the header mese,anno,titolo (its names between commas, semicolons or "
     "tabs); it was read with a comma as the separator, the first one it holds"},
    {"a field too few: at the row's end", Kind::kGames, kGames + "3,1990,Zelda\r\n", 2, 13,
     "the row has 3 fields, read with the header's separator, a comma; a game has 4 "
     "(mese,anno,voto,titolo)"},
    {"a field too many: at the first one too many", Kind::kGames, kGames + "3,1990,9,Zelda,x\r\n",
     2, 16,
     "the row has 5 fields, read with the header's separator, a comma; a game has 4 "
     "(mese,anno,voto,titolo)"},
    {"one field, in the last line without its end", Kind::kPreviews,
     "mese,anno,titolo\n5,1992,Quake\nLoom", 3, 5,
     "the row has 1 field, read with the header's separator, a comma; a preview has 3 "
     "(mese,anno,titolo)"},
    {"a character that code page 437 lacks, after characters of two bytes", Kind::kGames,
     kGames + "3,1990,9,Caff\xC3\xA8 \xE2\x82\xAC\r\n", 2, 16,
     "titolo: \"\xE2\x82\xAC\" (U+20AC) is not in code page 437"},
    {"a control character that code page 437 lacks", Kind::kGames,
     kGames + "\xC2\x85,1990,9,Zelda\r\n", 2, 1, "mese: U+0085 is not in code page 437"},
    {"an escape in a title, after characters of two bytes", Kind::kGames,
     kGames + "3,1990,9,Caff\xC3\xA8\x1B]0;x\x07\r\n", 2, 15,
     "titolo: the control character 0x1B is refused, since it would act on a terminal that "
     "shows it (--allow-control takes it)"},
    {"a line break inside a quoted field", Kind::kGames, kGames + "3,1990,9,\"uno\r\ndue\"\r\n", 2,
     14,
     "titolo: the control character 0x0D is refused, since it would act on a terminal that "
     "shows it (--allow-control takes it)"},
    {"a NUL in the spreadsheet-safe form, after the apostrophe taken off", Kind::kPreviews,
     std::string("'mese,'anno,'titolo\n5,1992,'=a\0b\n", 33), 2, 11,
     "titolo: the control character 0x00 is refused, since it would act on a terminal that "
     "shows it (--allow-control takes it)"},
    {"a bidirectional override, named but not shown", Kind::kGames,
     kGames + "3,1990,9,abc\xE2\x80\xAEgpj.exe\r\n", 2, 13,
     "titolo: U+202E is not in code page 437"},
    {"a byte order mark inside a field", Kind::kGames,
     kGames + "3,1990,\xEF\xBB\xBF"
              "9,x\r\n",
     2, 8, "voto: U+FEFF is not in code page 437"},
    {"a byte that is no UTF-8 (the file in another code page)", Kind::kGames,
     kGames + "3,1990,9,Caff\xE8\r\n", 2, 14,
     "titolo: the byte 0xE8 is not UTF-8 (is the file saved as UTF-8?)"},
    {"an overlong form", Kind::kGames, kGames + "3,\xC0\xAF,9,Zelda\r\n", 2, 3,
     "anno: the byte 0xC0 is not UTF-8 (is the file saved as UTF-8?)"},
    {"a bad character inside a quoted field, after doubled quotes and a line break", Kind::kGames,
     kGames + "3,1990,9,\"a \"\"b\"\"\nc \xE2\x82\xAC\"\r\n", 3, 3,
     "titolo: \"\xE2\x82\xAC\" (U+20AC) is not in code page 437"},
    {"61 characters", Kind::kGames, kGames + "3,1990,9,\xC3\xA8" + std::string(60, 'x') + "\r\n", 2,
     10, "titolo has 61 characters; at most 60 fit"},
    {"a month over 60 characters", Kind::kPreviews,
     "mese,anno,titolo\n" + std::string(80, 'm') + ",1,t\n", 2, 1,
     "mese has 80 characters; at most 60 fit"},
    {"a quote inside a field without quotes", Kind::kGames, kGames + "3,1990,9,Il \"Re\"\r\n", 2,
     13,
     "a quote inside a field that does not begin with one (quote the field and write the "
     "quote twice)"},
    {"text after a closing quote", Kind::kGames, kGames + "3,1990,\"9\" ,Zelda\r\n", 2, 11,
     "only a comma or the end of the line may follow a field's closing quote"},
    {"a quote never closed", Kind::kGames, kGames + "3,1990,9,Zelda\r\n4,1990,8,\"Doom\r\n", 3, 10,
     "a quoted field is never closed"},
    {"a lone CR ends a line", Kind::kPreviews, "mese,anno,titolo\r5,1992\r6,1992,Loom\r", 2, 7,
     "the row has 2 fields, read with the header's separator, a comma; a preview has 3 "
     "(mese,anno,titolo)"},
};

TEST_F(ImportRows, EveryBadRowIsNamedByItsLineAndColumnAndNothingIsKept) {
  for (const BadCase& c : kBad) {
    csv::ParsedRows parsed = csv::parse_rows(c.kind, c.text);
    // Fatal, because faults[0] is read below; it ends the whole loop, so the cases after a failing
    // one are not tried.
    ASSERT_EQ(parsed.faults.size(), 1u) << c.what;
    EXPECT_EQ(parsed.bad_rows, 1u) << c.what;
    EXPECT_EQ(parsed.faults[0].line, c.line) << c.what;
    EXPECT_EQ(parsed.faults[0].column, c.column) << c.what;
    EXPECT_EQ(parsed.faults[0].reason, c.reason) << c.what;
    // Good rows are dropped as well: some cases have a whole row before the bad one, such as
    // 5,1992,Quake, and it must leave neither text nor count behind.
    EXPECT_TRUE(parsed.texts.empty()) << c.what;
    EXPECT_EQ(parsed.count, 0u) << c.what;
  }
}

TEST_F(ImportRows, AllBadRowsAreCountedAndTheFirstOnesNamedInOrder) {
  std::string text = kGames;
  // Even i gives a good row and odd i one with a field too few, so 25 of the 50 are bad and no two
  // bad ones are neighbours.
  for (int i = 0; i < 50; ++i)
    text += i % 2 == 0 ? "3,1990,9,Zelda\r\n" : "3,1990,Zelda\r\n";
  csv::ParsedRows parsed = csv::parse_rows(Kind::kGames, text);
  EXPECT_EQ(parsed.bad_rows, 25u);
  // Shows the cap only while kMaxReportedFaults is no more than the 25 bad rows; a higher cap
  // needs more rows in the text. bad_rows goes on counting past the cap.
  ASSERT_EQ(parsed.faults.size(), csv::kMaxReportedFaults);
  for (std::size_t i = 0; i < parsed.faults.size(); ++i) {
    EXPECT_EQ(parsed.faults[i].line, 3 + 2 * i) << i;
    EXPECT_EQ(parsed.faults[i].column, 13u) << i;
  }
  EXPECT_TRUE(parsed.texts.empty());
}

// A row with a wrong number of fields lets the reading go on, while a misplaced quote ends it.
TEST_F(ImportRows, AQuotingFaultStopsTheReadingAfterTheRowsBefore) {
  csv::ParsedRows parsed = csv::parse_rows(
      Kind::kGames, kGames + "3,1990,Zelda\r\n3,1990,9,a\"b\r\n3,1990,Doom\r\n3,1990,Myst\r\n");
  ASSERT_EQ(parsed.faults.size(), 2u);
  EXPECT_EQ(parsed.bad_rows, 2u);
  EXPECT_EQ(parsed.faults[0].line, 2u);
  EXPECT_EQ(parsed.faults[1].line, 3u);
  // In 3,1990,9,a"b the title begins at column 10, so the quote is at 11.
  EXPECT_EQ(parsed.faults[1].column, 11u);
}

// The separator is the header row's, a comma, a semicolon or a tab, and every row is read by it:
// a field holds the other two as text, and a row written with another is one field.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in the order it reads
struct SeparatorCase {
  const char* what;
  Kind kind;
  std::string text;
  // Empty in a case with a fault, where no record may come out.
  std::string records;  // where it comes in
  std::string fault;    // "LINE:COLUMN: reason" where it does not
  // Set for the case with a quoted tab, which is a control character inside a field even when tabs
  // separate the fields.
  bool allow_control = false;
};

// The start that the header faults share; each case adds how the header was read. It has to be
// defined before kSeparatorCases, which is built from it at startup.
const std::string kNotTheHeader =
    "the first row must be the header mese,anno,voto,titolo (its names between commas, "
    "semicolons or tabs); ";

// The first comma, semicolon or tab outside quotes decides: "mese;anno",voto;titolo is read with
// commas. A row written with another separator is then one single field, and its fault stands past
// its end: 3,1990,9,Zelda has 14 characters, so column 15. The reasons list the field names with
// commas whatever the separator is.
const SeparatorCase kSeparatorCases[] = {
    {"semicolons, as a spreadsheet in Italian writes them", Kind::kGames,
     "mese;anno;voto;titolo\r\n3;1990;9;Zelda\r\n4;1991;8;\"Il \"\"Re\"\"; parte 2\"\r\n",
     game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "8", "Il \"Re\"; parte 2"),
     ""},
    {"tabs, a quoted tab in a title", Kind::kPreviews,
     "mese\tanno\ttitolo\n5\t1992\t\"a\tb\"\n6\t\t,;\n",
     prev_record("5", "1992", "a\tb") + prev_record("6", "", ",;"), "", true},
    {"commas, semicolons in a title are text", Kind::kPreviews,
     "mese,anno,titolo\n5,1992,a;b;c\n6,1992,\"x,y\"\n",
     prev_record("5", "1992", "a;b;c") + prev_record("6", "1992", "x,y"), ""},
    {"semicolons, a comma in a title is text, quoted or not", Kind::kPreviews,
     "mese;anno;titolo\n5;1992;a,b\n6;1992;\"x,y\"\n",
     prev_record("5", "1992", "a,b") + prev_record("6", "1992", "x,y"), ""},
    {"a byte order mark, blank lines and quoted names before the semicolons", Kind::kPreviews,
     "\xEF\xBB\xBF\r\n\n\"mese\";\"anno\";\"titolo\"\n5;1992;Quake\n",
     prev_record("5", "1992", "Quake"), ""},
    {"the spreadsheet-safe form with semicolons", Kind::kGames,
     "'mese;'anno;'voto;'titolo\r\n'03;1990;'=1+1;\"''Allo; 'Allo\"\r\n",
     game_record("03", "1990", "=1+1", "'Allo; 'Allo"), ""},
    {"a header of semicolons, rows of commas", Kind::kGames,
     "mese;anno;voto;titolo\r\n3,1990,9,Zelda\r\n", "",
     "2:15: the row has 1 field, read with the header's separator, a semicolon; a game has 4 "
     "(mese,anno,voto,titolo)"},
    {"a header of commas, rows of semicolons", Kind::kGames,
     "mese,anno,voto,titolo\r\n3;1990;9;Zelda\r\n", "",
     "2:15: the row has 1 field, read with the header's separator, a comma; a game has 4 "
     "(mese,anno,voto,titolo)"},
    {"a header of tabs, a row of semicolons", Kind::kPreviews, "mese\tanno\ttitolo\n5;1992;Quake\n",
     "",
     "2:13: the row has 1 field, read with the header's separator, a tab; a preview has 3 "
     "(mese,anno,titolo)"},
    {"a semicolon inside quotes does not count in the header", Kind::kGames,
     "\"mese;anno\",voto;titolo\r\n", "",
     "1:1: " + kNotTheHeader + "it was read with a comma as the separator, the first one it holds"},
    {"other names between semicolons", Kind::kGames, "Mese;Anno;Voto;Titolo\r\n", "",
     "1:1: " + kNotTheHeader +
         "it was read with a semicolon as the separator, the first one it holds"},
    {"a header with none of them", Kind::kGames, "mese anno voto titolo\r\n3 1990 9 Zelda\r\n", "",
     "1:1: " + kNotTheHeader + "it holds no comma, semicolon or tab"},
    {"a header of pipes", Kind::kGames, "mese|anno|voto|titolo\n", "",
     "1:1: " + kNotTheHeader + "it holds no comma, semicolon or tab"},
    {"text after a closing quote, with semicolons", Kind::kGames,
     "mese;anno;voto;titolo\r\n3;1990;\"9\",;Zelda\r\n", "",
     "2:11: only a semicolon or the end of the line may follow a field's closing quote"},
};

TEST_F(ImportRows, EveryRowIsReadWithTheSeparatorOfTheHeader) {
  for (const SeparatorCase& c : kSeparatorCases) {
    csv::ParsedRows parsed = csv::parse_rows(c.kind, c.text, 0, {c.allow_control});
    std::string fault;
    // Line, column and reason go into one text of the form the table uses, and no fault leaves it
    // empty, so one comparison serves both the cases that come in and those that do not.
    if (!parsed.faults.empty())
      fault = std::to_string(parsed.faults[0].line) + ":" +
              std::to_string(parsed.faults[0].column) + ": " + parsed.faults[0].reason;
    EXPECT_EQ(fault, c.fault) << c.what;
    // The text above is made from the first fault alone; this catches a second one.
    EXPECT_EQ(parsed.faults.size(), c.fault.empty() ? 0u : 1u) << c.what;
    EXPECT_EQ(laid_out(c.kind, parsed), c.records) << c.what;
  }
}

// A text read in pieces by several threads gives what one reading gives, records and faults
// alike, wherever the cuts fall: among quoted line breaks, before and after faults, in the
// header.
TEST_F(ImportRows, ReadingInPiecesGivesWhatOneReadingGives) {
  // The tables above serve again here, so a case added to one of them is also tried in pieces.
  std::vector<std::pair<Kind, std::string>> texts;
  for (const GoodCase& c : kGood)
    texts.emplace_back(c.kind, c.text);
  for (const BadCase& c : kBad)
    texts.emplace_back(c.kind, c.text);
  for (const SeparatorCase& c : kSeparatorCases)
    texts.emplace_back(c.kind, c.text);
  std::string mixed = kGames;
  for (int i = 0; i < 40; ++i) {
    // A quoted row holds two line breaks, doubled quotes and a comma, so a cut may fall where a
    // line seems to begin but a field is still open. Control characters are not allowed in this
    // test, so these rows are faults too, at their CR, beside the rows with a field too few.
    mixed += i % 7 == 3 ? "3,1990,Zelda\r\n" : "3,1990,9,\"a\r\n\"\"b\"\",\nc\"\r\n";
    // Blank lines are no rows but still count as lines, so a piece that miscounts them would give
    // wrong line numbers to the faults after it.
    if (i % 11 == 5) mixed += "\n\n";
  }
  texts.emplace_back(Kind::kGames, mixed);
  // The stray quote ends the reading, so the second mixed must add nothing, even when a piece
  // begins inside it and finds bad rows of its own.
  texts.emplace_back(Kind::kGames, mixed + "3,1990,9,x\"y\r\n" + mixed);
  // The open quote turns round the meaning of the quotes behind it: the next one, before the a of
  // the second mixed, closes the field and has text after it. A piece that begins in there cannot
  // tell this from its own bytes.
  texts.emplace_back(Kind::kGames, mixed + "3,1990,9,\"open\r\n" + mixed);
  for (const auto& [kind, text] : texts) {
    // One piece is the measure for the others; what it gives is checked against fixed results in
    // the tests above.
    csv::ParsedRows one = csv::parse_rows(kind, text, 1);
    // Each number of pieces moves the cuts to other places. The empty file is among the texts too,
    // so more pieces than there are bytes must also work.
    for (std::size_t pieces = 2; pieces <= 7; ++pieces) {
      csv::ParsedRows many = csv::parse_rows(kind, text, pieces);
      // PrintToString escapes the control bytes, so a failing text can be read in the message.
      std::string what = testing::PrintToString(text) + " in " + std::to_string(pieces);
      EXPECT_EQ(laid_out(kind, many), laid_out(kind, one)) << what;
      EXPECT_EQ(many.count, one.count) << what;
      // Compared apart from the faults, whose number is capped: a row counted twice or missed
      // beyond the cap shows only here.
      EXPECT_EQ(many.bad_rows, one.bad_rows) << what;
      // Fatal, so that the loop below does not index past the end of many.faults.
      ASSERT_EQ(many.faults.size(), one.faults.size()) << what;
      for (std::size_t i = 0; i < one.faults.size(); ++i) {
        EXPECT_EQ(many.faults[i].line, one.faults[i].line) << what;
        EXPECT_EQ(many.faults[i].column, one.faults[i].column) << what;
        EXPECT_EQ(many.faults[i].reason, one.faults[i].reason) << what;
      }
    }
  }
}

}  // namespace
