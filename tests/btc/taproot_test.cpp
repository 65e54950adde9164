/*
 * Rebuilds Taproot outputs from the published wallet vectors and compares each stage with the
 * listed value. WalkTree hashes a script tree and gathers each leaf's sibling hashes on the way
 * back up. The root then goes into the tweak, the tweaked key into script and address, and key
 * parity, internal key and path into the control block. Each control block has to prove its own
 * leaf, and must fail once a single bit is changed. A last case uses an internal key that is not
 * on the curve.
 */
#include "velqor/btc/taproot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/json.h"
#include "velqor/btc/bech32/segwit.h"
#include "velqor/platform/hex.h"

namespace {

using namespace velqor;
using namespace velqor::btc;
using velqor::platform::HexEncode;
using velqor::test::FromHex;
using velqor::test::Json;

// The id is the leaf's place in the vectors' lists of hashes and control blocks, which need not be
// the order in which the walk meets the leaves.
struct Leaf {
    int id = 0;
    std::uint8_t version = 0;
    secp256k1::Hash32 hash{};
    Bytes path;  // sibling hashes from the leaf up
};

// The hash of a (sub)tree; its leaves get their hashes and paths.
secp256k1::Hash32 WalkTree(const Json& tree, std::vector<Leaf>& leaves) {
    // An object is a leaf; otherwise the node is a pair of subtrees.
    if (tree.kind() == Json::Kind::Object) {
        Leaf leaf;
        leaf.id = static_cast<int>(tree["id"].UInt());
        leaf.version = static_cast<std::uint8_t>(tree["leafVersion"].UInt());
        leaf.hash = TapLeafHash(leaf.version, FromHex(tree["script"].Str()));
        leaves.push_back(leaf);
        return leaf.hash;
    }
    // The left subtree's leaves fill the places from first up to middle, the right one's the rest,
    // so an index tells which side a leaf is on.
    const std::size_t first = leaves.size();
    const auto left = WalkTree(tree.Items()[0], leaves);
    const std::size_t middle = leaves.size();
    const auto right = WalkTree(tree.Items()[1], leaves);
    // Runs after both calls have returned, so deeper siblings are already in the path and nearer
    // ones come first. In [A, [B, C]] leaf B gets C's hash, then A's.
    for (std::size_t i = first; i < leaves.size(); ++i) {
        const auto& sibling = i < middle ? right : left;
        leaves[i].path.insert(leaves[i].path.end(), sibling.begin(), sibling.end());
    }
    return TapBranchHash(left, right);
}

// Every output of the published wallet vectors: leaf hashes, Merkle root,
// tweak, output key, script, address and the control block of each leaf,
// which proves its leaf and no other.
TEST(Taproot, PublishedScriptTrees_KeysAndControlBlocks) {
    const Json v = Json::Load("script/bip341_wallet_vectors.json");
    int checked = 0;
    for (const Json& c : v["scriptPubKey"].Items()) {
        const Bytes internal = FromHex(c["given"]["internalPubkey"].Str());
        const Json& tree = c["given"]["scriptTree"];
        std::vector<Leaf> leaves;
        // Stays empty when there is no tree; the tweak then commits to the internal key alone.
        Bytes root;
        if (!tree.IsNull()) {
            const auto h = WalkTree(tree, leaves);
            root.assign(h.begin(), h.end());
            EXPECT_EQ(HexEncode(root), c["intermediary"]["merkleRoot"].Str());
            const auto& hashes = c["intermediary"]["leafHashes"].Items();
            ASSERT_EQ(hashes.size(), leaves.size());
            for (const Leaf& leaf : leaves) {
                EXPECT_EQ(HexEncode(leaf.hash), hashes[static_cast<std::size_t>(leaf.id)].Str());
            }
        }
        EXPECT_EQ(HexEncode(TapTweakHash(internal, root)), c["intermediary"]["tweak"].Str());
        const auto q = TaprootTweakPublicKey(internal, root);
        ASSERT_TRUE(q);
        EXPECT_EQ(HexEncode(q->key), c["intermediary"]["tweakedPubkey"].Str());
        EXPECT_EQ("5120" + HexEncode(q->key), c["expected"]["scriptPubKey"].Str());
        EXPECT_EQ(*bech32::EncodeWitnessAddress("bc", 1, q->key),
                  c["expected"]["bip350Address"].Str());
        if (tree.IsNull()) {
            ++checked;
            continue;
        }
        const auto& controls = c["expected"]["scriptPathControlBlocks"].Items();
        for (const Leaf& leaf : leaves) {
            // Leaf versions are even, which frees the lowest bit for the parity of the output key:
            // version c0 becomes c1 when y is odd.
            Bytes control{static_cast<std::uint8_t>(leaf.version | (q->odd_y ? 1 : 0))};
            control.insert(control.end(), internal.begin(), internal.end());
            control.insert(control.end(), leaf.path.begin(), leaf.path.end());
            EXPECT_EQ(HexEncode(control), controls[static_cast<std::size_t>(leaf.id)].Str());
            EXPECT_TRUE(VerifyTaprootCommitment(control, q->key, leaf.hash));
            // The wrong parity, a changed path or another leaf prove nothing.
            Bytes flipped = control;
            flipped[0] ^= 1;
            EXPECT_FALSE(VerifyTaprootCommitment(flipped, q->key, leaf.hash));
            // A leaf that is the whole tree has no path. The last byte would then belong to the
            // internal key, so this case is for blocks with at least one sibling hash.
            if (control.size() > kControlBaseSize) {
                Bytes changed = control;
                changed.back() ^= 1;
                EXPECT_FALSE(VerifyTaprootCommitment(changed, q->key, leaf.hash));
            }
            secp256k1::Hash32 other = leaf.hash;
            other[0] ^= 1;
            EXPECT_FALSE(VerifyTaprootCommitment(control, q->key, other));
        }
        ++checked;
    }
    // Counts outputs with and without a tree, so a vector that drops out of the loop is noticed.
    EXPECT_EQ(checked, 7);
}

TEST(Taproot, VerifyTaprootCommitment_InternalKeyOffTheCurve_ProvesNothing) {
    // x = 5 has no point on the curve.
    Bytes control(kControlBaseSize, 0);
    control[0] = kTapscriptLeafVersion;
    // The key fills bytes 1 to 32 with the highest byte first, so the last one alone sets x to 5.
    // The block has a valid length and an empty path.
    control[32] = 5;
    const secp256k1::Hash32 leaf{};
    EXPECT_FALSE(VerifyTaprootCommitment(control, Bytes(32, 0), leaf));
}

}  // namespace
