// Block cipher vectors made by an independent implementation: the npm
// package xxtea-node, version 1.1.5.
//
// - "encrypt()" rows come from its public encrypt(data, key), which enciphers
//   the words of `data` followed by one word holding data's length in bytes
//   (whole words, no padding); `plain` below is that full word sequence, and
//   decrypt() of `cipher` gave `data` back.
// - the other rows come from its internal block functions encryptUint32Array
//   and decryptUint32Array over exactly the words of `plain` (checked to agree
//   with encrypt() on the rows above).
// - the firmware row runs those same block functions with the two parameters
//   replaced: delta 0xC459B4B1 instead of 0x9E3779B9 and 32 cycles instead
//   of 6 + 52 / n.
// All other rows use the published delta and 6 + 52 / n cycles. Keys, plain
// and cipher texts are bytes in order, words little-endian.
#pragma once

#include <string_view>

namespace pelmar::test {

struct CipherVector {
  std::string_view name;
  bool firmware_parameters;  // kFirmwareCipher instead of the published delta and cycle count
  std::string_view key;
  std::string_view plain;
  std::string_view cipher;
};

inline constexpr CipherVector kCipherVectors[] = {
    {"two zero words, zero key", false,
     "00000000000000000000000000000000",
     "0000000000000000",
     "ab043705808c5d57"},
    {"encrypt() of 4 zero bytes, zero key", false,
     "00000000000000000000000000000000",
     "0000000004000000",
     "a34af3bb2fc897d3"},
    {"three words", false,
     "a505c143e5b7e3e1853137d9a1da7bcb",
     "c606860a2e44a0e58a7e36d3",
     "46f192dd956a36343879adac"},
    {"encrypt() of 16 bytes", false,
     "2101c54fd1d01ab22574cb378aaef5b1",
     "420282061a2359b62a3bca3d09243efe10000000",
     "31b9511d272f576d78ca6211aaa4536e37393d08"},
    {"encrypt() of 252 bytes: one 64-word block", false,
     "63034749cbf343040f4f010a838acb4f",
     "8404040c3467f953a045fcee2b748e7a5a2d98a98b21320e890835860146a1f4"
     "7a2202c811ad3e5dc3751a1d6a672ab661d0d89c4a10977a1640bd2ae332a368"
     "633b467e834a03fed29281039470c3c2b7eef6a40a58e93487e706d34576f342"
     "1dd8e568c59f86782300a399ed3ac41507d2abbcb5abd5b2bf32cf6c3b434e77"
     "91cd4f3a0aeefc2ebb26b8d3682ee52f852428baed4ea5ece557a63cb47d3037"
     "9465d677bbd2dcf2374bc7b11f994a22ddd9309a171bb71e25c9665d332473b8"
     "14be6b4a118724fee83ded184ad067d1619ee411fc8c74e76004d96fb3b5dd96"
     "a0ec96c4a23bfad636e2db4a26f8f2e97da7d65f017b5b50d059e6a0fc000000",
     "d04b5e179b8a3af65ab684a0942e677b23142dd9cfa5c4bcc34146b0c97169b0"
     "3bbe26c6c7fbbb72708669b1cd1d11f662806ec1aeee377e85601881f89460a7"
     "cf81d478d071e731153e51357d44d99ee8c38c2feafe80b9265a46dacf4d1ad2"
     "90975310d84c2bff8cb0b66efa9c9a548c3d1c79751aaf5415a2e2a0f8154ecd"
     "0d5f4306951b1ea2a2ca2149174f95e72a6cdf812d1b7b7c8129d14f589f3fe5"
     "a06ca70326891d1d814c13cae46e75c2f919758edd280ec353713dee9d1d25a2"
     "239812559768a294c7903e2694f8478c3343dfaa3d0dd2264226f0a9b0a5fb9d"
     "733a4e8102ea8bc11139314c2eb235f5cfc9087ed3083beb25e633dbe2facc1e"},
    {"one 64-word block", false,
     "e7074345ff94ba57af0afde4a8fe4535",
     "0808297a8c0cfcd7f2e5a08fc452c5bff42509cb97039d232615ee2dfdb52be5"
     "18ff647b3279c0e232f60758919924ce1981f7e34cadb73d7137f3ea5442b1d3"
     "b08f1e70d9951c73253d2595cd30c16956120017710da7235020eba7b39adcb0"
     "402a053a22b8db30379ef63810975f053254d6edc5da69ed9a84dd286bb9116f"
     "2f961a3738b0d7a61b0cb373978d5e419256136c5a39945cbac8a4ae57756ff6"
     "a1d871f8fab5463b3bff2a09221d7cd24979b4530e69a6be932fa18133ca94c0"
     "4f745f04e798f30fd0f9a0127a6a95f1c43e1a3773eabeb1d458a5fbb2d14ad3"
     "abe4c6e1697d82951100def3d3ba8f556ce398ed5b0b62db2902be77cb5f702b",
     "576752ac311aa4b218593f43e3215e5a5935c94edc3aed5231cc4db9123ced39"
     "913c62b22f3b5c46b42c3c6933a4bec527ed5ba740306374b94563a550e219a1"
     "2acb4a390cdd733bdc1ea6dffb7d4df7376742a19feda27c34edf64c66c0d98a"
     "d8ff37885ed87005ab7ec71464b9c9daadb56f2a4c42dc1aa783a69603053793"
     "d8ad8a8bec36b10f5ca2fced94f874926358e69803af58a76509d67c6e94a970"
     "2bf2e61d8074b5a0c3803c5b09b520d2fe99aeb8f2efac914dd6dc07568c5ced"
     "e542007f3ca41d4f44232a2c6799cf306ac8f0d6eaa2e98eea4f2e54b9b1cf01"
     "16ec7766e703b79d5bb23480d27e59468884b63368d37cb9af9b17b5443ed0f6"},
    {"one 64-word block, firmware delta and 32 cycles", true,
     "2909ec355ddce665d7916bb84efc300e",
     "4a0aab7c962fa561d8de6ab2cd76fb414bda3c501feb17bac171ea18dd6ce892"
     "c984591110de253f667312eeb39a78fa55726d93000740be114e621399cdcd11"
     "96bf9c26c018fb00f9a310ae90aa10bf5ab043bdac8ef472bfaeb3104c289cf2"
     "0d6238fd9d933674b6c9fca8d786f20dc77332ff5ca31b0ecf513ab37ee55086"
     "4c09878702db0ae46175a4edb9bbf8938b5ebb08a29b83924666618b6e3941bb"
     "8c58fec0043441680d7521376405ced8c2d57bb2a1e5605874ff1536b6914a36"
     "f6e61d77bf784934d5b4b70424265c576abce46f2bfac1f8a0d8f80f9bb6c997"
     "e6c39df71edd9c570e4cb62600fa7a2347f891745bea8b3b479b2ecc578c03c5",
     "5764457200c7799b375ddbac123a837786e6f7588bdcf22640fbb9ebafa1f2e3"
     "1b1016f320930fe9086f4451c0e5627cf983e196b4f3ddd819d70d7a1a9438ee"
     "86f3ff8150871ad38e657d1bc01b613cae0fc7fabf9a2277dfec413c7503c610"
     "8b2404c52b27d227304204b3c05d53b226edb2bf311009db1038a771f95f3d3d"
     "d83c2ad61a852ed964d6bc4c7a934a30ac566e3baeee20792b02c5fc80b5033a"
     "a7c3ed3ee1ce2b37169601e552cefd31172d7a0c3a591959a871264a9837ba5b"
     "32b67c19f68cbeb1ab29f0a6cf06e4479817d53caf9d2036b636b23eb0908b2d"
     "095124dd5c7692bdc883132d37c9f9ffefa2522ec99d89554c7c17337659bb0b"},
};

}  // namespace pelmar::test
