/*
 * Supplies the recorded digest strings that the record test compares, entry by entry, against
 * prep_record::search_digests. The recorded list is built once and shared by every caller. Entry i
 * belongs to seed i + 1, which is how the test labels a mismatch. If preparation output changes on
 * purpose, these strings are the values that must be replaced; a change made without meaning to
 * shows up as a failing seed.
 */
#pragma once
// The digests recorded from preparing the random records of seeds 1 .. 200 (see
// preparation_record.hpp), and the preparation that gives them now.

#include <string>
#include <vector>

#include "tests/search/preparation_record.hpp"

namespace prep_record {

// Returns a reference to a function-local static, so the vector is built on the first call only
// and lives until the program ends. Because the function is inline in a header, every translation
// unit that includes it shares one definition and one copy of the list. The test takes its size as
// the number of seeds to prepare, so adding or removing entries changes how many seeds are
// checked.
inline const std::vector<std::string>& recorded_search_digests() {
    // The order of the strings is the order of the seeds: moving an entry pairs it with the wrong
    // seed and fails both places. The strings are compared as text, so their case and their
    // leading zeros must match what search_digests produces.
    static const std::vector<std::string> recorded = {
        "6c167ac1842cbd6d", "4e114a6bb050131c", "85a80565459a2540", "7fcde0ba5ad9d25c",
        "2271d25f60452d77", "2624d3784aded5ee", "bbbf301da36609ff", "14a5aa5c5d1d2eb6",
        "b0de0a9466cb46fd", "e074f32774ade293", "12e32d6fa82a4558", "2e681fddbec0e7f3",
        "1c87be78caeae516", "ceb567c40552ac15", "b972eb01ba54a21b", "08df719ece34f622",
        "df9117fa55e826bc", "e7905c6f41b8a821", "d230613d98da0479", "5bcf9e188722d86f",
        "bcd4f39a2f3889c1", "b0c46ea17987e47f", "d0605b72546a811c", "5272b76345a272df",
        "ad44ec282cb3bd77", "dbf1ea1f83deefa1", "29f6e04308b10465", "289ed269831b5b87",
        "df817d5fa3810ae2", "f9b1cb999adce751", "3c9b69defecd8e70", "4722cbb822fb2d86",
        "5b36610933e10a46", "48b4e8e80cefe544", "a9f4b0312f1cd176", "e74ff68d0e15d755",
        "62a1c7f8d03f3071", "61633fd92086258d", "f985c5f5b3bca482", "941fce3ad9b4d515",
        "452536d06f97e4c8", "368095678627e2a3", "8128b29d6d476d43", "ed6228accef72fdb",
        "7c1fb402f73c9db8", "d3f81d164e9d065a", "d9b3c7f52d5e7079", "b7588021637bc9cb",
        "09d4953ab177388f", "8994a65b199d07a0", "334994691554f32d", "f4c1fa7b1bdea26e",
        "a50c02b4a33d14ed", "0afc0b0861d13a8c", "ab66b01483ee4043", "5aff3c06d1bc038e",
        "532b0f8703efb626", "7fcd71487d320c04", "ef86f008c42b2982", "65585cacc5a702bc",
        "9100850528710b28", "0f4f7ebebd1cc231", "907a05ea1857cf56", "76155e6ecec4144d",
        "baf8d2c0e05f24bf", "47b4f122bb4fcdde", "1e0da8a6cbafff38", "69610e27b8e4a6a9",
        "d479f528c25053d4", "9da5e70cdac3e813", "20e8e56e54738591", "fec7b850f91b5eb5",
        "a8fa050d0bafd1c2", "a88a81255e9ce2c6", "cda7381e0d1e830d", "7981598fa10d877f",
        "69a23b1518b5ada7", "0375268c71348b6b", "320e6ba0593f02c7", "40fb2383bd98e5f4",
        "dba4f227817154ea", "8698606234a77e5e", "95909d0592eb8747", "ee68968671531dad",
        "94d2e00ae55c39d7", "d8c7654f5d007095", "8defeeaaeb890121", "fcf0c0e5b930868b",
        "fe85ad972fd2402d", "d3878afe67f492c2", "62f40645b5a9c522", "4fd374d64548c805",
        "07db9cac9b0a3fb0", "092be3f8ec225ea7", "e4ae26227cf9190e", "c74e84d488b683b0",
        "536b56522ac9bfe8", "b71232009f8d86b0", "484a7b1dbd1a9174", "54a175982ed2d40f",
        "b2f056d2a4e9b83f", "ffa33b3bae373ee8", "fa0eb6b2f3076499", "398936f487408d77",
        "5a4f7f54ec87380b", "7aa0df1d9be37d32", "a4c06e44564a6101", "bda9c1c0457b3c5c",
        "ceda212f9f7772b5", "676008ae6c44cedf", "d87fa3bdf39ad308", "24e6739cc7fab3cd",
        "91309f5712991219", "f998b018036137cb", "92c089fbdf318ab8", "3d3c2f140b06a1de",
        "8556214d77aa746a", "16c1f59a552d8672", "dc6df5c6c596ac3a", "ded9765d6994d7e4",
        "10aff913d70b7153", "f4f9d6aa05347709", "b025734e63a1a1c3", "e60a4817a67d889c",
        "b3e2fffa6eae6624", "299f3287c0254d0c", "5c595d7bbd856b25", "17ff12f3f37c2542",
        "854dd7058de7aae8", "9ed7747b891c55e6", "148ab42786f59f95", "d4ff9fc1f936b690",
        "ba07554b1ad3c3e9", "e887c282f7a1ff78", "9e59ac0bc9f8dc31", "c90115f3d7fa231f",
        "c0eb95822e351e58", "aa308245b2da0e79", "b037ac42b38d805d", "2c900d853f9dd300",
        "ee3f855c48760755", "d5ac9d0fadf6e09e", "908dcfe7cd9d2c7c", "4cbb32ce9d061d38",
        "4171d7c0c6510514", "640856f49ac7ca51", "ba8bbbf4d8f5a1a1", "fabd31213ad04c02",
        "f45b0a72107776d0", "7aef79eb6f29c7ef", "8ad89353581ea7ca", "7ab653366dfb78e6",
        "a1e3097f02af1898", "791526ca0d334d20", "de04f4d3aca7e4f1", "ace73b0699ce57b8",
        "2ff1844c0fea676a", "271a178c13bf26d7", "f2fd433d88b02366", "70fb5b2f13930bca",
        "49d461b296891917", "c4205821fb0aa6ea", "7e9e2b902e892677", "0f9016616acab972",
        "1817d035a7e9d5ce", "ca36124046814f51", "2f3fdf002c21fd3e", "58fe3f98014a7772",
        "9984e1ce3be03e69", "8fdfa2dfd8877c44", "8b90d9a68e063227", "9724b24b85f9216f",
        "a0b5a9e6597a374c", "21225f22b020b80f", "3a08d39b72ca99ec", "7583231d816e3110",
        "b8326ce021200442", "934e82c57b957865", "a7d92152360e396f", "9b78b4e683305dcf",
        "99c63270ba745c43", "ce5e0f9bbb4bfe08", "2e33e0c47f532797", "4dc344b5d28f00c9",
        "f39f6f554bc7f2c3", "57f63ef488f96d46", "03233e8924c68dfb", "25395400476233a5",
        "5d1cc25515bfa4a2", "67f49fdf7bb78184", "f77c1eb0bbbbf0ab", "06893b2d2750793e",
        "d6116813c4ee9225", "3268a7376fbd1a61", "72e2d63f5bc869c4", "4abc1575e87052eb",
        "4b61bf213d879b95", "84dc0c91cead9dc9", "15f9c68abf3ac45b", "bff2804c88cc115a",
    };
    // Callers hold a const reference to the static list; nothing here copies or alters it.
    return recorded;
}

}  // namespace prep_record
