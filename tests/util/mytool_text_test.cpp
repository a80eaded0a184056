/*
 * Checks the myTool string helpers with table-driven gtest suites and single tests. The areas are:
 * cutting text by one or two tags, splitting, small copy and edge helpers, the [name]…[/name] node
 * and result format, reading leading numbers, parsing dates, and natural name ordering. Each
 * parameterised suite pairs a plain case struct with a TEST_P body and an INSTANTIATE_TEST_SUITE_P
 * table, and each row's Name becomes its test name. The deleting forms get a mutable copy of the
 * source, so every cut case checks both the returned piece and what remains. Number cases set the
 * default QLocale first because the float reader follows it.
 */
#include "util/myTool.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <string>

namespace {

// Converts to std::string so EXPECT_EQ can compare against char literals and print readable UTF-8
// when a check fails.
std::string S(const QString& AText) { return AText.toStdString(); }

// ---- Cutting: one table for SubStrByTag / SubStr and their deleting forms ----

struct TCutCase {
    // Becomes the generated test name through the lambda at the end of the table, so it must be
    // unique and contain only letters, digits and underscores.
    const char* Name;
    const char* Source;
    const char* Tag1;
    const char* Tag2;     // nullptr: the one-tag operations
    const char* Want;     // what the cut returns
    const char* WantRest; // what the deleting form leaves behind
};

class Cut : public ::testing::TestWithParam<TCutCase> {};

// Runs the plain form and the deleting form on the same source and requires both to return the
// same piece. The deleting form works on rest, which is then compared with WantRest; e.g. "12/1"
// cut by "/" returns "12" and leaves "1", so the tag itself is consumed.
TEST_P(Cut, ReturnsPartAndDeletingFormConsumesIt) {
    const TCutCase& c = GetParam();
    QString rest = QString::fromUtf8(c.Source);
    // A null Tag2 selects the one-tag pair, so an empty Tag2 is a separate two-tag case (see
    // EmptyTag2) and not the one-tag form.
    if (c.Tag2 == nullptr) {
        EXPECT_EQ(S(myTool::SubStrByTag(QString::fromUtf8(c.Source), QString::fromUtf8(c.Tag1))), c.Want);
        EXPECT_EQ(S(myTool::DelSubStrByTag(rest, QString::fromUtf8(c.Tag1))), c.Want);
    } else {
        EXPECT_EQ(S(myTool::SubStr(QString::fromUtf8(c.Source), QString::fromUtf8(c.Tag1), QString::fromUtf8(c.Tag2))),
                  c.Want);
        EXPECT_EQ(S(myTool::DelSubStr(rest, QString::fromUtf8(c.Tag1), QString::fromUtf8(c.Tag2))), c.Want);
    }
    // Checked even when Want is empty: a missing tag must leave rest untouched
    // (ByTagMissingIsEmpty keeps "12"), and an empty tag counts as missing (ByTagEmptyTag keeps
    // "abc").
    EXPECT_EQ(S(rest), c.WantRest);
}

// In the two-tag rows, once Tag1 is found the deleting form drops everything through Tag1, and
// Tag2 is searched only after it. When Tag2 is absent or empty there, the piece is empty and the
// text after Tag1 stays: "aba" with "ab","b" leaves "a", and "[/x]a[x]b" leaves "b". Only a
// missing Tag1 (NoOpen) leaves the source whole.
INSTANTIATE_TEST_SUITE_P(Text, Cut, ::testing::Values(
    // one tag
    TCutCase{"ByTagFound",           "12/1",          "/",    nullptr, "12",  "1"},
    TCutCase{"ByTagMissingIsEmpty",  "12",            "/",    nullptr, "",    "12"},
    TCutCase{"ByTagFirstOccurrence", "a,b",           ",",    nullptr, "a",   "b"},
    TCutCase{"ByTagAtStart",         ",a",            ",",    nullptr, "",    "a"},
    TCutCase{"ByTagEmptyTag",        "abc",           "",     nullptr, "",    "abc"},
    TCutCase{"ByTagCaseSensitive",   "aXb",           "x",    nullptr, "",    "aXb"},
    TCutCase{"ByTagMultiChar",       "key::value",    "::",   nullptr, "key", "value"},
    // two tags
    TCutCase{"Between",              "12/1.",         "/",    ".",     "1",   ""},
    TCutCase{"Node",                 "a[x]b[/x]c",    "[x]",  "[/x]",  "b",   "c"},
    TCutCase{"CloseBeforeOpen",      "[/x]a[x]b",     "[x]",  "[/x]",  "",    "b"},
    TCutCase{"NoOpen",               "abc",           "[x]",  "]",     "",    "abc"},
    TCutCase{"Tag2OverlapsTag1",     "aba",           "ab",   "b",     "",    "a"},
    TCutCase{"EmptyBetween",         "k:;x",          "k:",   ";",     "",    "x"},
    TCutCase{"EmptyTag2",            "k:1;",          "k:",   "",      "",    "1;"},
    TCutCase{"Utf16",                "位置:北;",       "位置:", ";",     "北",  ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Shows the loop pattern for key/value replies: each call removes one "k:…;" pair. Once no Tag1
// remains, the call returns empty and leaves the string unchanged, which tells a caller to stop.
TEST(Text, DelSubStrWalksSuccessiveValues) {
    QString reply = QStringLiteral("k:1;k:2;");
    EXPECT_EQ(S(myTool::DelSubStr(reply, "k:", ";")), "1");
    EXPECT_EQ(S(reply), "k:2;");
    EXPECT_EQ(S(myTool::DelSubStr(reply, "k:", ";")), "2");
    EXPECT_EQ(S(reply), "");
    EXPECT_EQ(S(myTool::DelSubStr(reply, "k:", ";")), "");
    EXPECT_EQ(S(reply), "");
}

// ---- Splitting ----

struct TSplitCase {
    const char* Name;
    const char* Source;
    const char* Tag;
    std::vector<std::string> Want;
};

class Split : public ::testing::TestWithParam<TSplitCase> {};

// Flattens the TArrayOfString into a std::vector so the whole list compares at once and a mismatch
// prints every piece.
TEST_P(Split, KeepsInnerEmptyPiecesDropsOneTrailing) {
    const TSplitCase& c = GetParam();
    const TArrayOfString got = myTool::SplitStrByTag(QString::fromUtf8(c.Source), QString::fromUtf8(c.Tag));
    std::vector<std::string> pieces;
    for (const QString& piece : got)
        pieces.push_back(S(piece));
    EXPECT_EQ(pieces, c.Want);
}

// Only one trailing separator is dropped: "a,," gives {"a",""} and "," gives {""}. An empty source
// gives no pieces at all, and an empty tag gives the whole source as one piece.
INSTANTIATE_TEST_SUITE_P(Text, Split, ::testing::Values(
    TSplitCase{"Plain",        "a,b,c",        ",", {"a", "b", "c"}},
    TSplitCase{"InnerEmpty",   "a,,b",         ",", {"a", "", "b"}},
    TSplitCase{"LeadingEmpty", ",a",           ",", {"", "a"}},
    TSplitCase{"Trailing",     "a,b,",         ",", {"a", "b"}},
    TSplitCase{"TwoTrailing",  "a,,",          ",", {"a", ""}},
    TSplitCase{"OnlyTag",      ",",            ",", {""}},
    TSplitCase{"Empty",        "",             ",", {}},
    TSplitCase{"NoTag",        "abc",          ",", {"abc"}},
    TSplitCase{"EmptyTag",     "abc",          "",  {"abc"}},
    TSplitCase{"Coordinates",  "40/1,26/1,4632/100", ",", {"40/1", "26/1", "4632/100"}},
    TSplitCase{"MultiCharTag", "a<>b<>",       "<>", {"a", "b"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// How GPS reading takes a rational apart: numerator before "/", denominator up to the first "." after it.
TEST(Text, RationalPiecesAsGpsReadingCutsThem) {
    // Appending "." before cutting to "." yields the denominator whether or not the piece already
    // holds a dot. "4632/100." yields "100", and so does "4632/100.5.", because the first dot
    // after "/" ends the cut.
    for (const char* piece : {"4632/100", "4632/100.5"}) {
        const QString p = QString::fromUtf8(piece);
        EXPECT_EQ(S(myTool::SubStrByTag(p, "/")), "4632");
        EXPECT_EQ(S(myTool::SubStr(p + ".", "/", ".")), "100");
    }
}

// ---- Small helpers ----

TEST(Text, CopyAddLeftRight) {
    // Positions are 1-based: 2 starts at "b" and 3 at "c". Anything below 1 copies the whole
    // string, and a position past the end gives empty.
    EXPECT_EQ(S(myTool::CopyStrFrom("abc", 2)), "bc");
    EXPECT_EQ(S(myTool::CopyStrFrom("abc", 0)), "abc");
    EXPECT_EQ(S(myTool::CopyStrFrom("abc", -7)), "abc");
    EXPECT_EQ(S(myTool::CopyStrFrom("abc", 3)), "c");
    EXPECT_EQ(S(myTool::CopyStrFrom("abc", 4)), "");

    // The separator goes in only after a non-empty head, yet an empty addition still appends it
    // ("a" becomes "a,").
    EXPECT_EQ(S(myTool::AddSplitChar("", ",", "x")), "x");
    EXPECT_EQ(S(myTool::AddSplitChar("a", ",", "x")), "a,x");
    EXPECT_EQ(S(myTool::AddSplitChar("a", ",", "")), "a,");

    // Counts beyond the length clamp to the whole string; zero and negative counts give empty for
    // both sides.
    EXPECT_EQ(S(myTool::RightStr("abc", 1)), "c");
    EXPECT_EQ(S(myTool::RightStr("abc", 5)), "abc");
    EXPECT_EQ(S(myTool::RightStr("", 1)), "");
    EXPECT_EQ(S(myTool::RightStr("abc", 0)), "");
    EXPECT_EQ(S(myTool::RightStr("abc", -1)), "");
    EXPECT_EQ(S(myTool::LeftStr("abc", 2)), "ab");
    EXPECT_EQ(S(myTool::LeftStr("abc", 9)), "abc");
    EXPECT_EQ(S(myTool::LeftStr("abc", -1)), "");
    EXPECT_EQ(S(myTool::LeftStr("", 3)), "");
}

// CreateNode followed by GetNode must round-trip any content: empty text, brackets belonging to
// another node, and non-ASCII. Text around the node must not disturb the lookup.
TEST(Text, NodesAndResults) {
    for (const char* content : {"", "plain", "a[x]b", "[/y]", "路径/with/slashes"}) {
        const QString text = QString::fromUtf8(content);
        const QString node = myTool::CreateNode(text, "x");
        EXPECT_EQ(S(myTool::GetNode(node, "x")), content);
        EXPECT_EQ(S(myTool::GetNode("before" + node + "after", "x")), content);
    }
    EXPECT_EQ(S(myTool::CreateNode("t", "n")), "[n]t[/n]");
    EXPECT_EQ(S(myTool::GetNode("[n]t[/n]", "m")), "");
    // The first node of a name wins.
    EXPECT_EQ(S(myTool::GetNode("[n]1[/n][n]2[/n]", "n")), "1");

    // Success writes an [Error]Successed[/Error] node before the [Result] node, while failure
    // writes only [Result]. IsSuccessed therefore looks for that exact, case-sensitive marker, and
    // an empty reply counts as failure.
    const QString ok = myTool::SetResult(true, "42");
    EXPECT_EQ(S(ok), "[Error]Successed[/Error][Result]42[/Result]");
    EXPECT_TRUE(myTool::IsSuccessed(ok));
    EXPECT_EQ(S(myTool::GetResult(ok)), "42");
    const QString failed = myTool::SetResult(false, "m");
    EXPECT_EQ(S(failed), "[Result]m[/Result]");
    EXPECT_FALSE(myTool::IsSuccessed(failed));
    EXPECT_EQ(S(myTool::GetResult(failed)), "m");
    EXPECT_FALSE(myTool::IsSuccessed("[Error]successed[/Error]"));
    EXPECT_FALSE(myTool::IsSuccessed(""));
}

TEST(Text, BoolsAndGuid) {
    // IntToBool treats only 1 as true; 0, 2, negatives and 100 are all false, so it is not C
    // truthiness.
    EXPECT_EQ(myTool::BoolToInt(true), 1);
    EXPECT_EQ(myTool::BoolToInt(false), 0);
    EXPECT_TRUE(myTool::IntToBool(1));
    for (int v : {0, 2, -1, 100})
        EXPECT_FALSE(myTool::IntToBool(v)) << v;

    // Two successive calls must differ, and each value is exactly 32 upper-case hexadecimal
    // characters with no braces or hyphens.
    const QString a = myTool::GetGuid();
    const QString b = myTool::GetGuid();
    EXPECT_NE(a, b);
    for (const QString& g : {a, b}) {
        ASSERT_EQ(g.size(), 32) << S(g);
        for (const QChar c : g)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << S(g);
    }
}

// ---- Reading numbers ----

struct TNumberCase {
    const char* Name;
    const char* Source;
    // Kind picks the reader a case drives. Want is used for Int and Float, WantText for NotNumber,
    // and WantRest for every kind.
    enum { Int, Float, NotNumber } Kind;
    double Want;         // Int / Float
    const char* WantText; // NotNumber
    const char* WantRest;
};

class ReadNumber : public ::testing::TestWithParam<TNumberCase> {};

TEST_P(ReadNumber, ReadsLeadingRunAndRemovesIt) {
    const TNumberCase& c = GetParam();
    // Reset for each case because the float reader uses the default locale's decimal separator and
    // FloatFollowsLocaleSeparator changes that global setting.
    QLocale::setDefault(QLocale::c());
    QString source = QString::fromUtf8(c.Source);
    switch (c.Kind) {
    case TNumberCase::Int: EXPECT_EQ(myTool::DelReadInt(source), static_cast<std::int32_t>(c.Want)); break;
    case TNumberCase::Float: EXPECT_DOUBLE_EQ(static_cast<double>(myTool::DelReadFloat(source)), c.Want); break;
    case TNumberCase::NotNumber: EXPECT_EQ(S(myTool::DelReadNotNumber(source)), c.WantText); break;
    }
    EXPECT_EQ(S(source), c.WantRest);
}

// A reader removes its leading run even when the value it yields is 0. "1.2.3x" consumes every
// digit and dot and leaves "x". Eleven nines are consumed yet give 0, being beyond int32. A
// leading "-" is no digit, so nothing is read or removed.
INSTANTIATE_TEST_SUITE_P(Text, ReadNumber, ::testing::Values(
    TNumberCase{"Float",          "12.5km",      TNumberCase::Float, 12.5, "", "km"},
    TNumberCase{"IntStopsAtDot",  "12.5km",      TNumberCase::Int,   12,   "", ".5km"},
    TNumberCase{"FloatTwoDots",   "1.2.3x",      TNumberCase::Float, 0,    "", "x"},
    TNumberCase{"FloatOnlyDot",   ".x",          TNumberCase::Float, 0,    "", "x"},
    TNumberCase{"SignIsNoDigit",  "-5",          TNumberCase::Int,   0,    "", "-5"},
    TNumberCase{"EmptyInt",       "",            TNumberCase::Int,   0,    "", ""},
    TNumberCase{"IntMax",         "2147483647a", TNumberCase::Int,   2147483647, "", "a"},
    TNumberCase{"IntTooLong",     "99999999999a", TNumberCase::Int,  0,    "", "a"},
    TNumberCase{"IntLeadingZero", "007,",        TNumberCase::Int,   7,    "", ","},
    TNumberCase{"NotNumber",      "ab12",        TNumberCase::NotNumber, 0, "ab", "12"},
    TNumberCase{"NotNumberDot",   ".,x3",        TNumberCase::NotNumber, 0, ".,x", "3"},
    TNumberCase{"NotNumberNone",  "12",          TNumberCase::NotNumber, 0, "", "12"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Under German, the run "12.5" is still removed whole, but its value is not 12.5. The test then
// sets C again, which also leaves the global locale as the other tests expect.
TEST(Text, FloatFollowsLocaleSeparator) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QString dotted = QStringLiteral("12.5km");
    EXPECT_NE(static_cast<double>(myTool::DelReadFloat(dotted)), 12.5);  // a dot where the locale wants a comma
    EXPECT_EQ(S(dotted), "km");
    QLocale::setDefault(QLocale::c());
    QString again = QStringLiteral("12.5km");
    EXPECT_DOUBLE_EQ(static_cast<double>(myTool::DelReadFloat(again)), 12.5);
}

// ---- Dates ----

TEST(Text, DatesAtFixedPlaces) {
    // Year, month and day sit at fixed places, and the separators between them may be "-", "/" or
    // ":" alike. Text after the date is ignored.
    EXPECT_EQ(myTool::StrToDate("2017-02-12"), QDate(2017, 2, 12));
    EXPECT_EQ(myTool::StrToDate("2017/02/12"), myTool::StrToDate("2017-02-12"));
    EXPECT_EQ(myTool::StrToDate("2016:02:29 trailing"), QDate(2016, 2, 29));
    EXPECT_EQ(myTool::StrToDateTime("2017-02-12 09:30:05"), QDateTime(QDate(2017, 2, 12), QTime(9, 30, 5)));
    // An unreadable seconds field reads as 0 instead of failing, and a date without a time gives
    // midnight.
    EXPECT_EQ(myTool::StrToDateTime("2017:02:12 09:30:xx"), QDateTime(QDate(2017, 2, 12), QTime(9, 30, 0)));
    EXPECT_EQ(myTool::StrToDateTime("2017-02-12"), QDateTime(QDate(2017, 2, 12), QTime(0, 0, 0)));

    // Too short input, out-of-range months, days, hours or minutes, and non-digits in the date
    // each raise EConvertError rather than yielding an invalid value.
    for (const char* bad : {"", "2017-02", "2017-13-01", "2017-02-30", "2017-0a-12", "abcd-02-12", "2017-02-12 25:00:00",
                            "2017-02-12 10:61:00"}) {
        EXPECT_THROW(myTool::StrToDateTime(bad), EConvertError) << bad;
    }
    // 2015 is not a leap year, unlike the accepted 2016-02-29 above.
    EXPECT_THROW(myTool::StrToDate("2015-02-29"), EConvertError);
}

// ---- Name order ----

TEST(Text, NaturalOrderIgnoresCaseAndReadsNumbersByValue) {
    // Want holds only the sign expected from NaturalCompare(A, B); the reversed call must give the
    // opposite sign.
    const struct {
        const char* A;
        const char* B;
        int Want; // sign
    } cases[] = {{"IMG_2.jpg", "IMG_10.jpg", -1}, {"img_2.jpg", "IMG_10.jpg", -1}, {"a.jpg", "B.jpg", -1},
                 {"IMG_007.jpg", "IMG_7.jpg", 0},  {"x9", "x10y", -1},            {"photo", "photo 2", -1},
                 {"2020/b.jpg", "2020/a/c.jpg", 1}, {"99999999999999999999", "100000000000000000000", -1}};
    // The cases cover these rules. Digit runs compare by value, even beyond 64-bit range as in the
    // last pair, and leading zeros do not change the value. Letters compare without case. A name
    // that is a prefix of another sorts first. In "2020/b.jpg" against "2020/a/c.jpg", b sorts
    // after a.
    for (const auto& c : cases) {
        const int got = myTool::NaturalCompare(QString::fromUtf8(c.A), QString::fromUtf8(c.B));
        const int back = myTool::NaturalCompare(QString::fromUtf8(c.B), QString::fromUtf8(c.A));
        if (c.Want == 0) {
            // Equal by value, but the order stays total: the plain comparison decides, the same way both ways.
            EXPECT_NE(got, 0) << c.A << " " << c.B;
            EXPECT_EQ(got > 0, back < 0) << c.A << " " << c.B;
        } else {
            EXPECT_EQ(got < 0 ? -1 : 1, c.Want) << c.A << " " << c.B;
            EXPECT_EQ(back < 0 ? -1 : 1, -c.Want) << c.A << " " << c.B;
        }
    }
}

}  // namespace
