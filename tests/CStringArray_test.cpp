// CStringArray and the allocation seam of FaultInjection.h.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CStringArray.h"
#include "FaultInjection.h"

namespace {

std::vector<std::string> Contents(const CStringArray& array) {
    std::vector<std::string> lines;
    for (int i = 0; i < array.GetSize(); ++i) lines.push_back(array[i].str());
    return lines;
}

CStringArray Make(std::initializer_list<const char*> items) {
    CStringArray array;
    for (const char* item : items) array.Add(item);
    return array;
}

TEST(CStringArray, AddInsertRemoveKeepOrder) {
    CStringArray array;
    EXPECT_EQ(0, array.Add("b"));
    EXPECT_EQ(1, array.Add("d"));
    array.InsertAt(0, "a");
    array.InsertAt(2, "c");
    array.InsertAt(4, "e");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e"}), Contents(array));
    array.RemoveAt(1);
    array.RemoveAt(2, 2);
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Contents(array));
    array.InsertAt(1, "x", 3);
    EXPECT_EQ((std::vector<std::string>{"a", "x", "x", "x", "c"}), Contents(array));
    array.RemoveAll();
    EXPECT_EQ(0, array.GetSize());
}

TEST(CStringArray, SetAtGrowFillsTheGapWithEmptyEntries) {
    CStringArray array = Make({"a"});
    array.SetAtGrow(3, "d");
    EXPECT_EQ((std::vector<std::string>{"a", "", "", "d"}), Contents(array));
    array.SetAtGrow(1, "b");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "", "d"}), Contents(array));
    array.SetSize(2, 10);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Contents(array));
    array.FreeExtra();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Contents(array));
}

TEST(CStringArray, IndexOutsideTheArrayRaisesInvalidArgument) {
    CStringArray array = Make({"a", "b"});
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetAt(-1)", [&] { array.GetAt(-1); }},
        {"GetAt(2)", [&] { array.GetAt(2); }},
        {"ElementAt(2)", [&] { array.ElementAt(2); }},
        {"SetAt(2)", [&] { array.SetAt(2, "x"); }},
        {"SetAtGrow(-1)", [&] { array.SetAtGrow(-1, "x"); }},
        {"InsertAt(3)", [&] { array.InsertAt(3, "x"); }},
        {"RemoveAt(2)", [&] { array.RemoveAt(2); }},
        {"RemoveAt(1, 2)", [&] { array.RemoveAt(1, 2); }},
        {"RemoveAt(-1)", [&] { array.RemoveAt(-1); }},
        {"SetSize(-1)", [&] { array.SetSize(-1); }},
    };
    for (const auto& call : calls) {
        EXPECT_THROW(call.second(), CInvalidArgException) << call.first;
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), Contents(array)) << call.first;
    }
}

// Every storing step, made to fail, raises CMemoryException and leaves the array as it was.
TEST(CStringArray, ArmedAllocationFailureLeavesTheArrayUnchanged) {
    const std::vector<std::pair<const char*, std::function<void(CStringArray&)>>> steps = {
        {"Add", [](CStringArray& a) { a.Add("x"); }},
        {"SetAt", [](CStringArray& a) { a.SetAt(0, "x"); }},
        {"SetAtGrow inside", [](CStringArray& a) { a.SetAtGrow(1, "x"); }},
        {"SetAtGrow past the end", [](CStringArray& a) { a.SetAtGrow(5, "x"); }},
        {"InsertAt", [](CStringArray& a) { a.InsertAt(1, "x"); }},
        {"InsertAt several", [](CStringArray& a) { a.InsertAt(0, "x", 4); }},
        {"SetSize growing", [](CStringArray& a) { a.SetSize(9); }},
    };
    for (const auto& step : steps) {
        CStringArray array = Make({"a", "b", "c"});
        classlib::CAllocationFailure fail(1);
        EXPECT_THROW(step.second(array), CMemoryException) << step.first;
        EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Contents(array)) << step.first;
        EXPECT_FALSE(classlib::DisarmAllocationFailure()) << step.first << ": seam still armed";
        step.second(array);  // disarmed: the same step now succeeds
    }
}

TEST(CStringArray, SeamFailsExactlyTheNthStepAndThenDisarms) {
    CStringArray array;
    classlib::ArmAllocationFailure(3);
    array.Add("1");
    array.Add("2");
    EXPECT_THROW(array.Add("3"), CMemoryException);
    array.Add("4");  // one failure only
    EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), Contents(array));

    classlib::ArmAllocationFailure(2);
    EXPECT_TRUE(classlib::DisarmAllocationFailure());
    array.Add("5");
    array.Add("6");
    EXPECT_EQ(5, array.GetSize());
}

TEST(CStringArray, ReadingAndRemovingAreNoStoringSteps) {
    CStringArray array = Make({"a", "b"});
    classlib::CAllocationFailure fail(1);
    EXPECT_EQ("a", array.GetAt(0).str());
    array.RemoveAt(0);
    array.FreeExtra();
    EXPECT_EQ((std::vector<std::string>{"b"}), Contents(array));
    EXPECT_THROW(array.Add("c"), CMemoryException);
}

}  // namespace
