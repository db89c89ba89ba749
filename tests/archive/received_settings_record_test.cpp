// Random settings records read as a received record is (read, checked, prepared) give, bit for
// bit, the prepared data recorded from the reader and preparation that each sorted the columns.

#include <gtest/gtest.h>

#include "tests/archive/received_settings_record.hpp"

// Each seed from 1 to 100 gives a random settings record. The record is written as archive text,
// read back, checked and prepared. The digest of its dump, or of its refusal message, must equal
// the recorded one. A change that alters one bit of the prepared data, or the wording of a
// refusal, fails here.
TEST(ReceivedSettingsRecord, RandomRecordsReadAndPrepareAsRecorded) {
    // One recorded digest per seed, in seed order. A refused record contributes the digest of its
    // refusal text, so a change in what gets refused also shows up here.
    const std::vector<std::string> recorded = {
        "9684a8d47d4a9849", "53792961322f0965", "17c1407c6bad74e8", "e27e796cb8161557",
        "6fa827a1142be489", "dba4d149328fed97", "530e00ac5ec38649", "81e54fe761cc0902",
        "a547abd79c3d8ea4", "7891cf1cd90ef848", "7315649a27ddcf65", "682c02304f5296d1",
        "886421ebf554e4de", "aa80e954ee976785", "41237b1c285a525b", "d7394921ee45d120",
        "94207c9dce91a0ad", "a30f26f7baf9e00f", "942f5a8ccac2043e", "262d850eae83f972",
        "1235ef72bcca63e6", "2af837696764f7e2", "cc7835d713a1248b", "c1eed871a3073741",
        "0bddb0639a3b3d11", "68e353d8d59f22b0", "19b192f4e2ddbce3", "cdaf8fc676aa898f",
        "02fc54276a943b82", "3b87991d11990589", "db9d348aa73efa02", "b74d2e11e7482998",
        "210cb1737bd02418", "e39eaa7e39554a48", "1ba5e94f5358b103", "1f34f7e855bbbd03",
        "a7c2ce2f15872a60", "14c06de2c93c352c", "d1eafb2394db9b15", "edb9f08b511275c6",
        "85d73db3ce129e3c", "0164145eaa6b89ad", "ef9681ff8b36336e", "cd5e43f6816d3bfa",
        "e9672cc11969f230", "afc019f2c0d2ca5c", "ce4949ec1e3667d6", "439633b26c8c5ad9",
        "a55683c5c4abd0b2", "92097e8e7678821b", "71cbef9996936ea5", "1da529e16f0a93ea",
        "87ea8298449d9cb2", "08d0f08f5b33b70f", "da40aaab79028f68", "388dcea49c2a4667",
        "d6053417cdff21ea", "1ac0b5b8785caea5", "f31d5d6ad5faa7c6", "32852a7c44927040",
        "3e9c1fe9de4c914b", "55969dbaa6e6bd95", "05411bc98012264a", "50b78e108d10887d",
        "e6c0c5fa9fab8b3d", "2084e96147642795", "73c9086a8f99f0be", "547f6b4352846c63",
        "8aad3a8d143cab7e", "6eccf97ac8b95f40", "3561254e15d44168", "2337fed95acc49fd",
        "2aa7a5bdfe9c10eb", "c25ce886d8be4203", "68c23998c7054cda", "b8c21fa12750687a",
        "19c461f70f691aa6", "048be06e3c8e4cb8", "93c5dfc2e1097a76", "3a8a38eea1b47a6b",
        "4e3aeb95977a5c1c", "055f115462ebacc4", "75bbb3d1429df0df", "4a485b1e8c9afaf1",
        "5b400694639a6af5", "71de3c6c7d7c13c3", "00285f55d95358bf", "1b2c8969f3e89632",
        "9c874a2785c13ae2", "fa39e2b64a85f7f7", "f2974cd86c2474fd", "d38fa60a9550e36d",
        "f684cb4abc5a0783", "ca430f06e7182c1c", "a038b912d92ab733", "6a3e8443a1a9cb18",
        "0c7a25f55f9f6d90", "b00981b9940679df", "76c2ec2b8793d660", "0b44334ddc7cdc56",
    };
    // received_digests builds seed k from random_record(k + 1000), so entry i comes from seed i +
    // 1.
    const std::vector<std::string> got = prep_record::received_digests(static_cast<int>(recorded.size()));
    // The failure message counts seeds from one, the same way the loop in received_digests does.
    for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(got[i], recorded[i]) << "seed " << i + 1;
}
