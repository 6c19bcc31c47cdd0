// BLAKE3 against the official test-vector inputs (byte i is i mod 251) at every length the
// official set lists, plus short lengths around the block boundaries and one input of a
// mebibyte and a byte.
#include "core/blake3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verided::core {
namespace {

// The input is not stored: vector_input rebuilds it from the length. The digest is 64 lower-case
// hex digits, the default 32 bytes of output.
struct Vector {
  std::size_t length;
  const char* hex;
};

// Lengths cluster where the algorithm changes path: 63, 64, 65 around the 64-byte block, and 1023,
// 1024, 1025 around the 1024-byte chunk, where a single chunk turns into a tree. Pairs such as
// 4096 and 4097 add a last chunk of one byte. 31744 is 31 chunks and 102400 is 100, so their trees
// are not balanced. A new row needs a digest from another implementation, or it would only confirm
// this one.
constexpr Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {2, "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63"},
    {3, "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f"},
    {4, "f30f5ab28fe047904037f77b6da4fea1e27241c5d132638d8bedce9d40494f32"},
    {5, "b40b44dfd97e7a84a996a91af8b85188c66c126940ba7aad2e7ae6b385402aa2"},
    {6, "06c4e8ffb6872fad96f9aaca5eee1553eb62aed0ad7198cef42e87f6a616c844"},
    {7, "3f8770f387faad08faa9d8414e9f449ac68e6ff0417f673f602a646a891419fe"},
    {8, "2351207d04fc16ade43ccab08600939c7c1fa70a5c0aaca76063d04c3228eaeb"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {127, "d81293fda863f008c09e92fc382a81f5a0b4a1251cba1634016a0f86a6bd640d"},
    {128, "f17e570564b26578c33bb7f44643f539624b05df1a76c81f30acd548c44b45ef"},
    {129, "683aaae9f3c5ba37eaaf072aed0f9e30bac0865137bae68b1fde4ca2aebdcb12"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    // 1 MiB and one byte: a deeper tree, and chunks hashed side by side at every position.
    {1048577, "2f053cd7472cf0cd2f9adaf45c1180255b91b9a865404a63671a0ee5f792ed33"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

std::vector<std::uint8_t> vector_input(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // Values run from 0 to 250 and start again, so index 251 holds 0 and the cast loses nothing. The
  // period does not divide the chunk size: the second chunk starts at 1024 % 251 = 20, so swapping
  // it with the first would change the digest. A length of 0 gives an empty vector.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

TEST(Blake3, OfficialVectorInputs) {
  // EXPECT lets the loop go on after a mismatch, and the printed length shows at which boundary
  // the digests start to differ.
  for (const Vector& v : kVectors) EXPECT_EQ(blake3_hex(vector_input(v.length)), v.hex) << "length " << v.length;
}

TEST(Blake3, TextAndBytesFormsAgree) {
  EXPECT_EQ(blake3_hex(std::string_view("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // 4097 bytes are four full chunks and one byte, so the two forms are compared on a tree and not
  // just on one block.
  const std::vector<std::uint8_t> input = vector_input(4097);
  // Bytes from 128 to 250 turn negative where char is signed; the digests agree only if the text
  // form hashes them as unsigned bytes.
  const std::string text(input.begin(), input.end());
  EXPECT_EQ(blake3(text), blake3(input));
}

}  // namespace
}  // namespace verided::core
