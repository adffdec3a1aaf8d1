/*
 * Checks how a metadata object owns and tracks its attached pictures, and how a picture stores its
 * own type, description and data. A table runs one picture through short sequences of operations
 * and compares the resulting state bits, while the list tests mix several pictures in different
 * states. Pictures are handed over as raw heap pointers, and from then on the metadata object
 * deletes them, on a merge, a revert or its own destruction. The last group uses pictures on their
 * own and checks that edits stay pending until they are merged or reverted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TestMetadata.h"

using vmtest::Bytes;
using vmtest::Int;
using vmtest::Str;
using vmtest::TestMetadata;

namespace {

// Looks in the raw list, which still holds pictures marked as removed. The begin and end iterators
// come from separate calls, so this relies on TestMetadata::Listed() giving access to one and the
// same container each time.
bool Listed(const TestMetadata &m, const AttachedPicture *p) {
    return std::find(m.Listed().begin(), m.Listed().end(), p) != m.Listed().end();
}

// Looks in what callers of the public getter see, where removed pictures are left out. The result
// is kept in a local because both iterators must come from the same container.
bool Visible(const TestMetadata &m, const AttachedPicture *p) {
    auto visible = m.GetAttachedPictures();
    return std::find(visible.begin(), visible.end(), p) != visible.end();
}

// ---- Change states ------------------------------------------------------------

enum class Op { AddSaved, Attach, Remove, RemoveAll, RemoveOfType, Merge, Revert };

// One row of the table: the operations applied in order to a single picture, then the outcome
// expected after the last of them.
struct StateCase {
    const char *name;
    std::vector<Op> ops;
    std::optional<uint32_t> state; // nullopt: the picture was deleted
    bool unsaved;
};

// Short forms for the table below. The values are bits: kRemoved is added to the origin bit and
// does not replace it, so a removed picture still shows whether it was saved (S | R) or merely
// attached (A | R).
constexpr uint32_t S = AttachedPicture::kSaved;
constexpr uint32_t A = AttachedPicture::kAdded;
constexpr uint32_t R = AttachedPicture::kRemoved;

// In these rows unsaved is true for A and for S | R, and false for S, for A | R and after
// deletion: attaching a picture and removing it again leaves nothing to write. A merge turns A
// into S and deletes anything with R. A revert clears R from a saved picture and deletes A | R,
// but keeps a plain A, because it undoes removals and not attachments.
const StateCase kStateCases[] = {
    {"AddSaved", {Op::AddSaved}, S, false},
    {"Attach", {Op::Attach}, A, true},
    {"RemoveSaved", {Op::AddSaved, Op::Remove}, S | R, true},
    {"RemoveAdded", {Op::Attach, Op::Remove}, A | R, false},
    {"RemoveAllSaved", {Op::AddSaved, Op::RemoveAll}, S | R, true},
    {"RemoveOfTypeSaved", {Op::AddSaved, Op::RemoveOfType}, S | R, true},
    {"RemoveTwice", {Op::AddSaved, Op::Remove, Op::RemoveAll}, S | R, true},
    {"ReattachRemovedSaved", {Op::AddSaved, Op::Remove, Op::Attach}, S, false},
    {"ReattachRemovedAdded", {Op::Attach, Op::Remove, Op::Attach}, A, true},
    {"AttachSavedAgain", {Op::AddSaved, Op::Attach}, S, false},
    {"AttachTwice", {Op::Attach, Op::Attach}, A, true},
    {"AddSavedWhenAdded", {Op::Attach, Op::AddSaved}, A, true},
    {"AddSavedWhenRemoved", {Op::AddSaved, Op::Remove, Op::AddSaved}, S | R, true},
    {"MergeAdded", {Op::Attach, Op::Merge}, S, false},
    {"MergeRemovedSaved", {Op::AddSaved, Op::Remove, Op::Merge}, std::nullopt, false},
    {"MergeRemovedAdded", {Op::Attach, Op::Remove, Op::Merge}, std::nullopt, false},
    {"RevertSaved", {Op::AddSaved, Op::Revert}, S, false},
    {"RevertAdded", {Op::Attach, Op::Revert}, A, true},
    {"RevertRemovedSaved", {Op::AddSaved, Op::Remove, Op::Revert}, S, false},
    {"RevertRemovedAdded", {Op::Attach, Op::Remove, Op::Revert}, std::nullopt, false},
};

// googletest finds this by argument-dependent lookup and prints the case name on failure, in place
// of a dump of the struct's bytes.
void PrintTo(const StateCase &c, std::ostream *os) {
    *os << c.name;
}

class PictureStateTable : public ::testing::TestWithParam<StateCase> {};

// Replays the operations of one row on one picture. For RevertRemovedAdded the state goes 0, A, A
// | R, and the revert then deletes the picture, so the list must end up empty.
TEST_P(PictureStateTable, Transitions) {
    const StateCase &c = GetParam();
    TestMetadata m;
    // Allocated with new because the metadata object deletes it later. The type has to be the one
    // that the RemoveOfType step asks for, otherwise that step would pass the picture by.
    auto *picture = new AttachedPicture(Bytes("img"), AttachedPicture::kFrontCover);
    EXPECT_EQ(picture->GetState(), 0u);
    bool owned = false;
    for (Op op : c.ops) {
        switch (op) {
        case Op::AddSaved:
            m.AddSavedPicture(picture);
            owned = true;
            break;
        case Op::Attach:
            m.AttachPicture(picture);
            owned = true;
            break;
        case Op::Remove:
            m.RemoveAttachedPicture(picture);
            break;
        case Op::RemoveAll:
            m.RemoveAllAttachedPictures();
            break;
        case Op::RemoveOfType:
            m.RemoveAttachedPicturesOfType(AttachedPicture::kFrontCover);
            break;
        case Op::Merge:
            m.MergeChangedMetadataIntoMetadata();
            break;
        case Op::Revert:
            m.RevertUnsavedChanges();
            break;
        }
    }
    // A row without AddSaved or Attach would never hand the picture over, and it would leak. This
    // catches such a mistake in the table.
    ASSERT_TRUE(owned);
    if (c.state) {
        // Fatal on purpose: if the picture is not listed it may have been deleted already, and the
        // GetState() call below would read freed memory.
        ASSERT_TRUE(Listed(m, picture));
        // A repeated Attach or AddSaved must not enter the same pointer twice, which would also
        // delete it twice on destruction.
        EXPECT_EQ(m.Listed().size(), 1u);
        EXPECT_EQ(picture->GetState(), *c.state);
        EXPECT_EQ(Visible(m, picture), !(*c.state & R));
    } else {
        // Deleted by the object; the sanitizers catch a leak or a double delete.
        EXPECT_TRUE(m.Listed().empty());
    }
    EXPECT_EQ(m.HasUnsavedChanges(), c.unsaved);
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(AudioMetadata, PictureStateTable, ::testing::ValuesIn(kStateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- List walks ---------------------------------------------------------------

TEST(AttachedPictureList, RevertWithThreeMixedPictures) {
    // Before the revert the list holds saved (S | R), added (A) and transient (A | R), so a single
    // walk has to restore one entry, leave one alone and delete the last one.
    TestMetadata m;
    auto *saved = new AttachedPicture(Bytes("saved"), AttachedPicture::kFrontCover);
    auto *added = new AttachedPicture(Bytes("added"), AttachedPicture::kBackCover);
    auto *transient = new AttachedPicture(Bytes("transient"), AttachedPicture::kArtist);
    m.AddSavedPicture(saved);
    m.RemoveAttachedPicture(saved);
    m.AttachPicture(added);
    m.AttachPicture(transient);
    m.RemoveAttachedPicture(transient);
    // Gives the picture a pending value on top of its removal, so the revert has to undo both the
    // state and the edit.
    saved->SetDescription(Str("edited"));
    ASSERT_TRUE(m.HasUnsavedChanges());

    m.RevertUnsavedChanges();
    ASSERT_EQ(m.Listed().size(), 2u);
    EXPECT_EQ(m.Listed()[0], saved);
    EXPECT_EQ(m.Listed()[1], added);
    EXPECT_EQ(saved->GetState(), S);
    EXPECT_EQ(added->GetState(), A);
    EXPECT_FALSE(saved->HasUnsavedChanges());
    // The picture was constructed without a description, so null is its saved value.
    EXPECT_EQ(saved->GetDescription(), nullptr);
    EXPECT_TRUE(m.HasUnsavedChanges()); // the added picture is still pending
}

TEST(AttachedPictureList, RevertWithConsecutiveDeletions) {
    TestMetadata m;
    std::vector<AttachedPicture *> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(new AttachedPicture(Bytes("p" + std::to_string(i))));
        m.AttachPicture(pictures.back());
    }
    // Marks three neighbours up to the end of the list. A walk that erased an entry and then
    // stepped forward would jump over the one that moved into its place: erasing index 1 and going
    // on to index 2 would leave pictures[2] behind.
    m.RemoveAttachedPicture(pictures[1]);
    m.RemoveAttachedPicture(pictures[2]);
    m.RemoveAttachedPicture(pictures[3]);
    m.RevertUnsavedChanges();
    ASSERT_EQ(m.Listed().size(), 1u);
    EXPECT_EQ(m.Listed()[0], pictures[0]);
}

TEST(AttachedPictureList, MergeWithMixedPictures) {
    TestMetadata m;
    auto *removedSaved = new AttachedPicture(Bytes("old"), AttachedPicture::kFrontCover);
    auto *editedSaved = new AttachedPicture(Bytes("kept"), AttachedPicture::kBackCover, Str("before"));
    // Starts empty and is filled through the setters, so its type and data are pending values of
    // the picture itself and the merge has to fold them in as well as change its state.
    auto *added = new AttachedPicture();
    auto *transient = new AttachedPicture(Bytes("transient"));
    m.AddSavedPicture(removedSaved);
    m.AddSavedPicture(editedSaved);
    m.RemoveAttachedPicture(removedSaved);
    editedSaved->SetDescription(Str("after"));
    added->SetType(AttachedPicture::kLeadArtist);
    added->SetData(Bytes("new"));
    m.AttachPicture(added);
    m.AttachPicture(transient);
    m.RemoveAttachedPicture(transient);

    // At this point the states are S | R, S with a pending description, A, and A | R. The first
    // and the last are deleted, the middle two become S and keep their order.
    m.MergeChangedMetadataIntoMetadata();
    ASSERT_EQ(m.Listed().size(), 2u);
    EXPECT_EQ(m.Listed()[0], editedSaved);
    EXPECT_EQ(m.Listed()[1], added);
    for (AttachedPicture *p : m.Listed()) {
        EXPECT_EQ(p->GetState(), S);
        EXPECT_FALSE(p->HasUnsavedChanges());
    }
    EXPECT_TRUE(CFEqual(editedSaved->GetDescription(), Str("after")));
    EXPECT_EQ(added->GetType(), AttachedPicture::kLeadArtist);
    EXPECT_TRUE(CFEqual(added->GetData(), Bytes("new")));
    EXPECT_FALSE(m.HasUnsavedChanges());
}

TEST(AttachedPictureList, ReplacingAllPicturesAsASaveDoes) {
    TestMetadata m;
    m.AddSavedPicture(new AttachedPicture(Bytes("a"), AttachedPicture::kFrontCover));
    m.AddSavedPicture(new AttachedPicture(Bytes("b"), AttachedPicture::kBackCover));
    m.RemoveAllAttachedPictures();
    EXPECT_TRUE(m.GetAttachedPictures().empty());
    // Removal just marks saved pictures. They stay in the list, hidden from the getter, until the
    // write drops them.
    EXPECT_EQ(m.Listed().size(), 2u);
    EXPECT_TRUE(m.HasUnsavedChanges());

    auto *fresh = new AttachedPicture();
    fresh->SetType(AttachedPicture::kFrontCover);
    fresh->SetData(Bytes("c"));
    m.AttachPicture(fresh);
    // The write has to delete the two marked pictures and keep the new one with the values set on
    // it, all in one pass.
    ASSERT_TRUE(m.WriteMetadata());

    ASSERT_EQ(m.Listed().size(), 1u);
    EXPECT_EQ(m.Listed()[0], fresh);
    EXPECT_TRUE(CFEqual(fresh->GetData(), Bytes("c")));
    EXPECT_EQ(fresh->GetType(), AttachedPicture::kFrontCover);
}

TEST(AttachedPictureList, PicturesAreToldApartByIdentity) {
    TestMetadata m;
    auto *first = new AttachedPicture(Bytes("same"), AttachedPicture::kFrontCover);
    auto *second = new AttachedPicture(Bytes("same"), AttachedPicture::kFrontCover);
    m.AddSavedPicture(first);
    m.AddSavedPicture(second);
    EXPECT_EQ(m.Listed().size(), 2u);

    // Both pictures hold equal data and type, so a lookup by value would have marked the first
    // one.
    m.RemoveAttachedPicture(second);
    EXPECT_EQ(first->GetState(), S);
    EXPECT_EQ(second->GetState(), S | R);
    auto visible = m.GetAttachedPictures();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], first);

    // An equal but distinct picture is not in the list: it stays the caller's.
    AttachedPicture outsider(Bytes("same"), AttachedPicture::kFrontCover);
    // This picture lives on the stack. Were it ever entered in the list, the metadata object would
    // later delete memory that did not come from new.
    m.RemoveAttachedPicture(&outsider);
    EXPECT_EQ(outsider.GetState(), 0u);
    EXPECT_EQ(first->GetState(), S);
    // Null is ignored by all three calls, and no empty entry is added to the list.
    m.RemoveAttachedPicture(nullptr);
    m.AttachPicture(nullptr);
    m.AddSavedPicture(nullptr);
    EXPECT_EQ(m.Listed().size(), 2u);
}

TEST(AttachedPictureList, SelectionByType) {
    TestMetadata m;
    auto *front = new AttachedPicture(Bytes("f"), AttachedPicture::kFrontCover);
    auto *back = new AttachedPicture(Bytes("b"), AttachedPicture::kBackCover);
    auto *front2 = new AttachedPicture(Bytes("f2"), AttachedPicture::kFrontCover);
    m.AddSavedPicture(front);
    m.AddSavedPicture(back);
    m.AttachPicture(front2);

    // The selection covers saved and newly attached pictures alike and keeps list order.
    auto fronts = m.GetAttachedPicturesOfType(AttachedPicture::kFrontCover);
    ASSERT_EQ(fronts.size(), 2u);
    EXPECT_EQ(fronts[0], front);
    EXPECT_EQ(fronts[1], front2);

    // Marks front as S | R and front2 as A | R. Both vanish from the two getters, while back is
    // untouched.
    m.RemoveAttachedPicturesOfType(AttachedPicture::kFrontCover);
    EXPECT_TRUE(m.GetAttachedPicturesOfType(AttachedPicture::kFrontCover).empty());
    auto rest = m.GetAttachedPictures();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], back);
}

TEST(AttachedPictureList, PendingChangeOfASavedPictureCounts) {
    TestMetadata m;
    auto *p = new AttachedPicture(Bytes("x"));
    m.AddSavedPicture(p);
    EXPECT_FALSE(m.HasUnsavedChanges());
    // The picture's state stays S and the object's own values are unchanged, so the object can
    // report this edit only by asking its pictures.
    p->SetDescription(Str("new"));
    EXPECT_TRUE(m.HasUnsavedChanges());

    // An attached-then-removed picture is passed over, pending changes included.
    TestMetadata other;
    auto *q = new AttachedPicture();
    other.AttachPicture(q);
    q->SetDescription(Str("pending"));
    other.RemoveAttachedPicture(q);
    EXPECT_FALSE(other.HasUnsavedChanges());
}

// Covers a saved, an added and an attached-then-removed picture. The last is hidden from the
// getter but still owned, so the destructor has to go through the raw list.
TEST(AttachedPictureList, DestructionDeletesEveryPicture) {
    auto m = std::make_unique<TestMetadata>();
    m->AddSavedPicture(new AttachedPicture(Bytes("a")));
    m->AttachPicture(new AttachedPicture(Bytes("b")));
    auto *removed = new AttachedPicture(Bytes("c"));
    m->AttachPicture(removed);
    m->RemoveAttachedPicture(removed);
    m.reset(); // leak detection reports any picture left behind
}

// ---- The picture's own values -------------------------------------------------

TEST(AttachedPictureValues, ConstructorFillsSavedValues) {
    AttachedPicture p(Bytes("jpeg"), AttachedPicture::kBandLogo, Str("logo"));
    EXPECT_FALSE(p.HasUnsavedChanges());
    EXPECT_EQ(p.GetType(), AttachedPicture::kBandLogo);
    EXPECT_TRUE(CFEqual(p.GetData(), Bytes("jpeg")));
    EXPECT_TRUE(CFEqual(p.GetDescription(), Str("logo")));
    // The type ID is checked before the cast, since static_cast on a CFTypeRef verifies nothing.
    CFTypeRef type = p.GetValue(kAttachedPictureTypeKey);
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(CFGetTypeID(type), CFNumberGetTypeID());
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(type)), kCFNumberIntType);

    AttachedPicture empty;
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetDescription(), nullptr);
    EXPECT_EQ(empty.GetType(), AttachedPicture::kOther);
}

TEST(AttachedPictureValues, MissingOrWrongTypedValuesReadAsAbsent) {
    AttachedPicture p(Bytes("x"), AttachedPicture::kMedia, Str("d"));
    p.SetValue(kAttachedPictureTypeKey, nullptr);
    EXPECT_EQ(p.GetType(), AttachedPicture::kOther);
    // A string is not converted to a number, even when its text is a digit. The getter falls back
    // to kOther, as it does for a missing value.
    p.SetValue(kAttachedPictureTypeKey, Str("3"));
    EXPECT_EQ(p.GetType(), AttachedPicture::kOther);
    p.SetValue(kAttachedPictureDataKey, Str("not data"));
    EXPECT_EQ(p.GetData(), nullptr);
    p.SetValue(kAttachedPictureDescriptionKey, Int(5));
    EXPECT_EQ(p.GetDescription(), nullptr);
    // Drops the wrongly typed pending values, which had only covered the saved ones, so the
    // constructor's type shows again.
    p.RevertUnsavedChanges();
    EXPECT_EQ(p.GetType(), AttachedPicture::kMedia);
    EXPECT_FALSE(p.HasUnsavedChanges());
}

TEST(AttachedPictureValues, DataSetOnEmptyPictureIsKeptThroughMerge) {
    AttachedPicture p;
    p.SetData(Bytes("bytes"));
    EXPECT_TRUE(CFEqual(p.GetData(), Bytes("bytes")));
    EXPECT_TRUE(p.HasUnsavedChanges());
    p.MergeChangedMetadataIntoMetadata();
    EXPECT_FALSE(p.HasUnsavedChanges());
    EXPECT_TRUE(CFEqual(p.GetData(), Bytes("bytes")));
}

TEST(AttachedPictureValues, SameRulesAsTheMetadataObject) {
    // The saved description is "A". The first equal set is recorded as pending, and the second
    // finds that entry, equals the saved value and cancels it. Setting null then marks a removal,
    // which the merge carries out.
    AttachedPicture p(nullptr, AttachedPicture::kOther, Str("A"));
    p.SetDescription(Str("A"));
    EXPECT_TRUE(p.HasUnsavedChanges());
    p.SetDescription(Str("A"));
    EXPECT_FALSE(p.HasUnsavedChanges());
    p.SetDescription(nullptr);
    EXPECT_EQ(p.GetDescription(), nullptr);
    EXPECT_TRUE(p.HasUnsavedChanges());
    p.MergeChangedMetadataIntoMetadata();
    EXPECT_EQ(p.GetDescription(), nullptr);
    EXPECT_FALSE(p.HasUnsavedChanges());
    p.SetType(AttachedPicture::kOther); // saved type 0: the first equal set still counts
    EXPECT_TRUE(p.HasUnsavedChanges());
}

// Pins the key texts and two enum numbers, since a changed text or a shifted enumerator would
// alter what stored values mean without breaking the build.
TEST(AttachedPictureValues, KeyTexts) {
    EXPECT_EQ(vm::CFStringToStdString(kAttachedPictureTypeKey), "Picture Type");
    EXPECT_EQ(vm::CFStringToStdString(kAttachedPictureDescriptionKey), "Picture Description");
    EXPECT_EQ(vm::CFStringToStdString(kAttachedPictureDataKey), "Picture Data");
    EXPECT_EQ(AttachedPicture::kPublisherLogo, 20);
    EXPECT_EQ(AttachedPicture::kColouredFish, 17);
}

} // namespace
