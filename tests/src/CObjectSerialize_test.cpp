/*
 * Writes objects to byte streams, reads them back and checks both the layout and the rebuilt
 * objects. A refused write comes back from bytesOf as an empty vector, and read rebuilds into the
 * same scene, so material numbers resolve against the same list and the copy can be compared with
 * its living original. The first tests probe sizes, refusals and material numbers one rule at a
 * time; the random test compares whole snapshots; the last pins the form byte by byte. A stream is
 * a 35-byte head ending in the node count, the nodes, four bytes of material number and
 * tetrahedron count, then the tetrahedra.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "objectSnapshot.h"

namespace {

struct SerializeTest : BodiesFixture {
    std::vector<uint8_t> bytesOf(Object* o, bool swap = false) {
        std::vector<uint8_t> buffer(1 << 16);
        // Serialize returns the bytes written, or 0 when it refuses, so the resize leaves an empty
        // vector for a refusal. An object needing more than these 65536 bytes is refused too;
        // larger ones need their own buffer.
        const int32_t n = o->Serialize(buffer.data(), int32_t(buffer.size()), swap);
        buffer.resize(size_t(n));
        return buffer;
    }
    CObject* read(const std::vector<uint8_t>& bytes, int32_t* consumed = nullptr) {
        // Starts at -1 so that a reader which never sets the count can be told from one that
        // reports 0 bytes consumed.
        int32_t used = -1;
        CObject* o = CObject::readSerializedObject(scene, bytes.data(), int32_t(bytes.size()), &used);
        if (consumed) *consumed = used;
        return o;
    }
    // Corners 0..3 at the unit simplex.
    Object* simplex(bool isStatic) {
        Object* o = scene->CreateObject(4, 1);
        // The static flag must come before the first AddNode: once the object has its blocks, the
        // toggle is ignored and the simplex would stay dynamic.
        if (isStatic) o->SetFlags(OBJECT_STATIC);
        std::vector<Node*> n;
        for (int i = 0; i < 4; ++i) n.push_back(o->AddNode(Vec3(i == 1, i == 2, i == 3)));
        addPositive(o, n, 0, 1, 2, 3);
        return o;
    }
};

} // namespace

TEST_F(SerializeTest, SizesFollowTheLayout) {
    struct Case {
        bool isStatic;
        bool withTet;
        int32_t bytes;
    };
    // An empty object is the 35-byte head plus 4 bytes of material number and tetrahedron count:
    // 39. The dynamic simplex adds four nodes of 90 bytes and one tetrahedron of 34: 39 + 360 + 34
    // = 433. The static form of the same simplex is 16 bytes shorter.
    for (const Case& c : {Case{false, false, 39}, Case{false, true, 433}, Case{true, true, 417}}) {
        Object* o = c.withTet ? simplex(c.isStatic) : scene->CreateObject(0, 0);
        const std::vector<uint8_t> b = bytesOf(o);
        EXPECT_EQ(int32_t(b.size()), c.bytes);
        int32_t consumed = 0;
        CObject* back = read(b, &consumed);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(consumed, c.bytes);
        EXPECT_EQ(back->GetNumNodes(), o->GetNumNodes());
        EXPECT_EQ(back->GetNumTets(), o->GetNumTets());
    }
}

TEST_F(SerializeTest, ShortBuffersAndSwappedFormsGiveNothingBack) {
    Object* o = simplex(false);
    uint8_t small[3];
    EXPECT_EQ(o->Serialize(small, 3, false), 0);
    std::vector<uint8_t> exact = bytesOf(o);
    // One byte short of the 433 needed: the write must be refused as a whole, not cut off at the
    // end of the buffer.
    std::vector<uint8_t> room(exact.size() - 1);
    EXPECT_EQ(o->Serialize(room.data(), int32_t(room.size()), false), 0);

    const std::vector<uint8_t> swapped = bytesOf(o, true);
    ASSERT_EQ(swapped.size(), exact.size());
    // The leading 32-bit 1 has its high byte first, and the fifth byte is 1 where the unswapped
    // form holds 0.
    EXPECT_EQ(std::vector<uint8_t>(swapped.begin(), swapped.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 1}));
    // The capacities (4 and 1) are byte-reversed 16-bit values.
    EXPECT_EQ(swapped[5], 0);
    EXPECT_EQ(swapped[6], 4);
    int32_t consumed = -1;
    // The swapped form can be written but not read back: the reader returns null and reports
    // nothing consumed.
    EXPECT_EQ(read(swapped, &consumed), nullptr);
    EXPECT_EQ(consumed, 0);
    // The user data's low half comes first, each half reversed.
    o->SetUserData(0x0102030405060708ull);
    // The user data starts at byte 9, after the 4-byte first word, the form byte and two 16-bit
    // capacities.
    const std::vector<uint8_t> user = bytesOf(o, true);
    EXPECT_EQ(std::vector<uint8_t>(user.begin() + 9, user.begin() + 17),
              (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST_F(SerializeTest, ObjectsBeyondTheSixteenBitLimitsAreNotWritten) {
    std::vector<uint8_t> buffer(1 << 16);
    // A capacity of 70000 does not fit an unsigned 16-bit field, so the write is refused although
    // the single node would easily fit the buffer.
    Object* big = scene->CreateObject(70000, 1);
    big->AddNode(Vec3(0, 0, 0));
    EXPECT_EQ(big->Serialize(buffer.data(), int32_t(buffer.size()), false), 0);
    // The capacity of 40000 is allowed here; it is the node count that is over its limit. 32768
    // nodes are refused and 32767, after one removal, are written. The buffer has room for all
    // 32768 records, so lack of space can't be the cause of the refusal.
    Object* many = scene->CreateObject(40000, 0);
    for (int i = 0; i < 32768; ++i) many->AddNode(Vec3(i, 0, 0));
    std::vector<uint8_t> large(size_t(32768) * 90 + 64);
    EXPECT_EQ(many->Serialize(large.data(), int32_t(large.size()), false), 0);
    many->RemoveNode(many->NodesBegin()[0]);
    EXPECT_GT(many->Serialize(large.data(), int32_t(large.size()), false), 0);
}

TEST_F(SerializeTest, MaterialNumbersFollowTheScenesList) {
    Material* m1 = scene->CreateMaterial();
    Material* m2 = scene->CreateMaterial();
    Object* o = simplex(false);
    // Default material (position 0): a number in every record.
    EXPECT_EQ(bytesOf(o).size(), 433u);
    // With a material other than the default, the object's own material field carries the number
    // and the record drops its two bytes: 433 - 2 = 431. A 0 in that field means a number per
    // record, which is why the default at position 0 can't use the short form.
    o->TetsBegin()[0]->SetMaterial(m2);
    const std::vector<uint8_t> shared = bytesOf(o);
    EXPECT_EQ(shared.size(), 431u); // one material number for the object
    CObject* back = read(shared);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->TetsBegin()[0]->GetMaterial(), m2);

    Object* two = scene->CreateObject(5, 2);
    std::vector<Node*> n;
    for (int i = 0; i < 5; ++i) n.push_back(two->AddNode(Vec3(i == 1, i == 2, i == 3 || i == 4)));
    // Nodes 3 and 4 were both added at (0, 0, 1). Node 4 is moved away so that the second
    // tetrahedron, on nodes 1 to 4, has four distinct corners.
    n[4]->SetPosition(Vec3(1, 1, 1));
    addPositive(two, n, 0, 1, 2, 3)->SetMaterial(m1);
    addPositive(two, n, 1, 2, 3, 4)->SetMaterial(m2);
    // Two materials in one object need a number in each record; both must come back on the right
    // tetrahedron.
    CObject* back2 = read(bytesOf(two));
    ASSERT_NE(back2, nullptr);
    EXPECT_EQ(back2->TetsBegin()[0]->GetMaterial(), m1);
    EXPECT_EQ(back2->TetsBegin()[1]->GetMaterial(), m2);
    EXPECT_EQ(scene->GetDefaultMaterial(), scene->MaterialsBegin()[0]);
}

TEST_F(SerializeTest, RandomObjectsRoundTripFieldByField) {
    LaggedRng rng(2026);
    std::vector<Material*> mats = {scene->GetDefaultMaterial(), scene->CreateMaterial(), scene->CreateMaterial()};
    for (int round = 0; round < 24; ++round) {
        const bool isStatic = round % 3 == 0;
        // The pool grows from one to three materials with round % 3, and every fourth round
        // replaces it by one non-default material. Rounds 0, 3, 6 and so on are static, so both
        // kinds of object meet both material forms.
        std::vector<Material*> pool(mats.begin(), mats.begin() + 1 + round % 3);
        if (round % 4 == 1) pool = {mats[2]};
        CObject* o = randomObject(scene, rng, isStatic, pool);
        const std::vector<uint8_t> b = bytesOf(o);
        ASSERT_FALSE(b.empty());
        // Writing must leave the source object's link fields null.
        for (CStaticNode* n : o->nodes) EXPECT_EQ(n->link, nullptr);
        int32_t consumed = 0;
        CObject* back = read(b, &consumed);
        ASSERT_NE(back, nullptr) << round;
        EXPECT_EQ(consumed, int32_t(b.size()));
        ObjectSnapshot want = snapshot(o, true);
        // The reader sets the object's velocity bits when any stored node carries them.
        for (CStaticNode* n : o->nodes) want.flags |= n->flags & 0x10800000u;
        // Flags are compared only under this mask; other object flags may differ between the
        // original and the copy.
        expectSame(want, snapshot(back, true), kHostObjectFlags | 0x10800000u);
        // Fresh ids, same slots.
        if (o->GetNumNodes()) {
            EXPECT_NE(back->NodesBegin()[0]->GetId(), o->NodesBegin()[0]->GetId());
        }
    }
}

// One dynamic simplex with known values, written byte for byte.
TEST_F(SerializeTest, GoldenStream) {
    Object* o = simplex(false);
    o->SetUserData(0x1122334455667788ull);
    o->SetCollisionGroup(5);
    o->NodesBegin()[1]->SetFlags(NODE_FIXED);
    o->NodesBegin()[2]->SetUserData(3);
    auto* t = static_cast<CTet*>(o->TetsBegin()[0]);
    t->SetGroup(9);
    t->SetTag(64);
    const std::vector<uint8_t> b = bytesOf(o);
    ASSERT_EQ(b.size(), 433u);
    // These readers assemble values low byte first, as the unswapped form stores them; f64 copies
    // the bytes, so it relies on a little-endian host.
    auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto f64 = [&](size_t at) {
        double d;
        std::memcpy(&d, &b[at], 8);
        return d;
    };
    EXPECT_EQ(u32(0), 1u);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(u16(5), 4u);
    EXPECT_EQ(u16(7), 1u);
    EXPECT_EQ(u32(9), 0x55667788u);
    EXPECT_EQ(u32(13), 0x11223344u);
    EXPECT_EQ(u32(17), 0x80u); // fracture enabled
    EXPECT_EQ(u16(21), 1u);
    EXPECT_EQ(u16(23), 1u);
    EXPECT_EQ(u32(25), 5u);
    EXPECT_EQ(u32(29), 0u);
    EXPECT_EQ(u16(33), 4u); // node count
    // Node 0 fills bytes 35 to 124, so node 1 starts at 125. Its fields end with the 16-bit count
    // at offset 88, which makes the record 90 bytes.
    const size_t node1 = 35 + 90;
    EXPECT_EQ(u32(node1), 0x20u);       // fixed
    EXPECT_EQ(u16(node1 + 4), 0xFFFFu); // never partitioned: -1
    EXPECT_EQ(u16(node1 + 14), 1u);     // slot
    EXPECT_EQ(f64(node1 + 16), 1.0);    // position x
    EXPECT_EQ(f64(node1 + 40), 1.0);    // rest x
    EXPECT_EQ(u16(node1 + 88), 1u);     // one incident tetrahedron
    // 35 + 360 + 4 = 399: the first tetrahedron record, with the material number and the
    // tetrahedron count in the four bytes before it.
    const size_t tet = 35 + 4 * 90 + 4;
    EXPECT_EQ(u16(tet - 4), 0u);     // material number: per record
    EXPECT_EQ(u16(tet - 2), 1u);     // tetrahedron count
    EXPECT_EQ(u32(tet), 0x2030000u); // constructor flags: material changed, stiffness and rest stale
    EXPECT_EQ(u16(tet + 14), 0u);    // slot
    EXPECT_EQ(u16(tet + 16), 0u);    // its material: position 0
    EXPECT_EQ(u16(tet + 24), 3u);    // last corner
    EXPECT_EQ(u32(tet + 26), 9u);    // group
    EXPECT_EQ(u32(tet + 30), 64u);   // tag
    // The whole stream, so that any change of the form shows.
    static const char* kGolden =
        "010000000004000100887766554433221180000000010001000500000000000000040000000000ffff00000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000010020000000ffff00000000000000000100000000"
        "000000f03f00000000000000000000000000000000000000000000f03f00000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000010000000000ffff03000000000000000200000000000000000000"
        "0000000000f03f00000000000000000000000000000000000000000000f03f0000000000000000000000000000000000"
        "000000000000000000000000000000010000000000ffff00000000000000000300000000000000000000000000000000"
        "00000000000000f03f00000000000000000000000000000000000000000000f03f000000000000000000000000000000"
        "000000000000000000010000000100000003020000000000000000000000000000000002000100030009000000400000"
        "00";
    // Two digits per byte, so byte n of the stream stands at character 2n of the text; for example
    // the node count at byte 33 is found at character 66.
    std::string hex;
    char two[3];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    EXPECT_EQ(hex, kGolden);
}
