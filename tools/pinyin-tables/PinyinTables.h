// Builds the pinyin tables of the library from a Unicode-to-pinyin dictionary.
//
// The dictionary is the Go source table of Debian's golang-github-mozillazg-go-pinyin-dev
// (pinyin_dict.go): lines of the form `0x4E2D: "zhōng,zhòng",`. Each code point is converted
// to GBK with iconv; code points without a two-byte GBK form are left out. Tone marks are
// dropped (ü becomes v).
//
//   "PY.DAT": one 10-byte record {u16 word; char pinyin[8]} per character, sorted by word
//             (first GBK byte + 256 x second byte), holding the first reading in capitals
//             (at most 7 letters), so its first letter is the character's initial.
//   "MultiPinyin.xml": the characters with more than one distinct reading, as
//             <MultiPinyin><Item Word="GBK character" Pinyin="reading,reading"/>...</MultiPinyin>
//             below a root element, in GBK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pinyintables {

struct TCharacter {
    uint16_t word = 0;                  // GBK bytes, little-endian
    std::string gbk;                    // the two GBK bytes
    std::vector<std::string> readings;  // lowercase, without tones, distinct, in dictionary order
};

// Parses the dictionary text; characters sorted by word. Lines that do not parse are skipped.
std::vector<TCharacter> ParseDictionary(const std::string& text);
// The bytes of "PY.DAT" and "MultiPinyin.xml" for the characters.
std::string MakePyDat(const std::vector<TCharacter>& chars);
std::string MakeMultiPinyinXml(const std::vector<TCharacter>& chars);
// A reading without tone marks ("zhōng" -> "zhong", "lǜ" -> "lv"); empty when it holds
// anything but letters.
std::string StripTones(const std::string& utf8);

}  // namespace pinyintables
