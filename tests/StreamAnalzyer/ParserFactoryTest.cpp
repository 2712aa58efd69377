// The stream and file parser factories: which types make a parser and which
// class each makes. Rows of parsers not built yet make nothing; the checks
// below hold for every row that is filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

using namespace Kavro::StreamParser;

namespace {

// The only types the stream factory may answer with a parser. A listed type may still give null,
// but an unlisted one must, so a row for a new type needs its number here too.
const std::vector<int> kStreamTypes = {
    1,   7,   8,   12,  14,  17,  18,  20,  21,  22,  23,  25,  26,  28,  30,  31,  129, 130, 131,
    132, 133, 134, 135, 137, 138, 139, 140, 142, 143, 144, 145, 146, 147, 148, 149, 150, 194};
const std::vector<int> kFileTypes = {1,   8,   9,   14,  15,  17,  18,  19,  21,  22,  23,
                                     25,  26,  31,  129, 130, 131, 132, 133, 134, 137, 138,
                                     139, 140, 142, 143, 144, 146, 148, 150, 194};

bool Contains(const std::vector<int>& v, int n)
{
    return std::find(v.begin(), v.end(), n) != v.end();
}

TEST(ParserFactoryTest, OnlyTypesWithAParserMakeOne)
{
    // The range runs past both ends of the lists, from -1 to 299 with 194 the highest listed, so
    // numbers outside the known types are asked for as well.
    for (int nType = -1; nType < 300; ++nType) {
        SCOPED_TRACE(nType);
        std::unique_ptr<IStreamAnalzyer> pStream(CStreamTypeDetector::CreateStreamParser(nType));
        // Checked one way only: a listed type that makes nothing passes, which lets rows stay
        // empty until their parser is built.
        if (!Contains(kStreamTypes, nType)) {
            EXPECT_EQ(nullptr, pStream);
        }
        std::unique_ptr<IFileAnalzyer> pFile(CStreamTypeDetector::CreateFileParser(nType));
        if (!Contains(kFileTypes, nType)) {
            EXPECT_EQ(nullptr, pFile);
        }
    }
    // File-only and stream-only types in particular.
    EXPECT_EQ(nullptr, CStreamTypeDetector::CreateStreamParser(9));
    // 9 is listed for files alone and 12 for streams alone, so a type known to one factory must
    // not leak into the other.
    EXPECT_EQ(nullptr, CStreamTypeDetector::CreateFileParser(12));
}

TEST(ParserFactoryTest, RawElementaryStreamParsers)
{
    struct Row {
        int nType;
        int nAnswers; // the made parser's GetStreamType
    };
    // Type 1 is the one row that answers with another number: its parser reports 21, the others
    // the type they were made from.
    for (const Row& row :
         {Row{1, 21}, Row{21, 21}, Row{22, 22}, Row{23, 23}, Row{25, 25}, Row{26, 26}}) {
        SCOPED_TRACE(row.nType);
        std::unique_ptr<IStreamAnalzyer> p(CStreamTypeDetector::CreateStreamParser(row.nType));
        // Stops the test on null, since the next lines dereference p.
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(row.nAnswers, p->GetStreamType());
        EXPECT_EQ(0, p->Init());
    }
}

TEST(ParserFactoryTest, TypesSharingAClassMakeTheSameClass)
{
    std::unique_ptr<IStreamAnalzyer> p1(CStreamTypeDetector::CreateStreamParser(1));
    std::unique_ptr<IStreamAnalzyer> p21(CStreamTypeDetector::CreateStreamParser(21));
    ASSERT_NE(nullptr, p1);
    ASSERT_NE(nullptr, p21);
    // typeid of the dereferenced pointers compares the classes actually made, not the interface;
    // on a null pointer it would throw, hence the asserts before it.
    EXPECT_EQ(typeid(*p1), typeid(*p21));
    // Both parsers are alive here, so differing addresses show that each call makes its own
    // object.
    EXPECT_NE(p1.get(), p21.get());

    // Pairs whose rows may still be empty: the same class once both are made.
    for (auto pair : {std::make_pair(7, 31)}) {
        std::unique_ptr<IStreamAnalzyer> a(CStreamTypeDetector::CreateStreamParser(pair.first));
        std::unique_ptr<IStreamAnalzyer> b(CStreamTypeDetector::CreateStreamParser(pair.second));
        // Filling the row of one type without the other fails here; both empty passes.
        EXPECT_EQ(a == nullptr, b == nullptr);
        if (a && b) {
            EXPECT_EQ(typeid(*a), typeid(*b));
        }
    }
    std::unique_ptr<IFileAnalzyer> f1(CStreamTypeDetector::CreateFileParser(1));
    std::unique_ptr<IFileAnalzyer> f21(CStreamTypeDetector::CreateFileParser(21));
    // File parsers for 1 and 21 follow the same rule: both made or neither.
    EXPECT_EQ(f1 == nullptr, f21 == nullptr);
    if (f1 && f21) {
        EXPECT_EQ(typeid(*f1), typeid(*f21));
    }
}

} // namespace
