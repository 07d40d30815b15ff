/*
 * Turns dictionary text into the bytes of the two table files. ParseDictionary builds a list of
 * characters sorted by word, with no word twice and at least one reading each. MakePyDat and
 * MakeMultiPinyinXml depend on that: they write the list in the order given, and MakePyDat takes
 * the first reading without checking that there is one.
 */
#include "PinyinTables.h"

#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace pinyintables {
namespace {

// Encodes one code point as UTF-8, the input form of the converter that ParseDictionary opens.
// 0x4E2D falls in the three-byte range and gives E4 B8 AD.
std::string Utf8Of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The GBK form of a code point; empty when it has none of two bytes.
std::string GbkOf(iconv_t cd, uint32_t cp)
{
    std::string in = Utf8Of(cp);
    char out[8] = {};
    char* src = in.data();
    size_t inLeft = in.size();
    char* dst = out;
    size_t outLeft = sizeof(out);
    // One descriptor serves the whole dictionary, so its state is reset before each character; a
    // failed conversion then can't affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1))
        return std::string();
    // Plain ASCII converts to a single byte and is turned away here, since a word needs two.
    const size_t n = sizeof(out) - outLeft;
    if (n != 2 || static_cast<unsigned char>(out[0]) < 0x81)
        return std::string();
    return std::string(out, 2);
}

}  // namespace

std::string StripTones(const std::string& utf8)
{
    static const std::map<std::string, char> kMarked = {
        {"ā", 'a'}, {"á", 'a'}, {"ǎ", 'a'}, {"à", 'a'}, {"ē", 'e'}, {"é", 'e'}, {"ě", 'e'}, {"è", 'e'},
        {"ō", 'o'}, {"ó", 'o'}, {"ǒ", 'o'}, {"ò", 'o'}, {"ī", 'i'}, {"í", 'i'}, {"ǐ", 'i'}, {"ì", 'i'},
        {"ū", 'u'}, {"ú", 'u'}, {"ǔ", 'u'}, {"ù", 'u'}, {"ü", 'v'}, {"ǘ", 'v'}, {"ǚ", 'v'}, {"ǜ", 'v'},
        {"ń", 'n'}, {"ň", 'n'}, {"ǹ", 'n'}, {"ḿ", 'm'}, {"ê", 'e'}, {"ế", 'e'}, {"ề", 'e'}};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence, so a marked vowel is looked up whole.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const auto it = kMarked.find(utf8.substr(i, len));
        // One character outside a to z and the table rejects the entire reading, capitals and
        // blanks included, rather than leaving a shortened one.
        if (it == kMarked.end())
            return std::string();
        out += it->second;
        i += len;
    }
    return out;
}

std::vector<TCharacter> ParseDictionary(const std::string& text)
{
    std::vector<TCharacter> chars;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return chars;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t hex = line.find("0x");
        // Each search starts where the one before it ended, so the parts must come in the order
        // number, colon, quotes. A missing part restarts the next search at 0 just to keep the
        // position valid; the test below drops the line.
        const size_t colon = line.find(':', hex == std::string::npos ? 0 : hex);
        const size_t q1 = line.find('"', colon == std::string::npos ? 0 : colon);
        const size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
        if (hex == std::string::npos || colon == std::string::npos || q2 == std::string::npos)
            continue;
        char* end = nullptr;
        const unsigned long cp = std::strtoul(line.c_str() + hex + 2, &end, 16);
        // The hex digits have to reach exactly to the colon, so a line with anything between them
        // is skipped.
        if (end != line.c_str() + colon || cp == 0 || cp > 0x10FFFF)
            continue;
        const std::string gbk = GbkOf(cd, static_cast<uint32_t>(cp));
        if (gbk.empty())
            continue;
        TCharacter ch;
        ch.gbk = gbk;
        // The first GBK byte is the low one: bytes D6 D0 give 0xD0D6. Sorting by word therefore
        // orders by the second byte first.
        ch.word = static_cast<uint16_t>(static_cast<unsigned char>(gbk[0]) + 256 * static_cast<unsigned char>(gbk[1]));
        std::istringstream readings(line.substr(q1 + 1, q2 - q1 - 1));
        std::string r;
        while (std::getline(readings, r, ',')) {
            const std::string plain = StripTones(r);
            // Readings that differ in tone alone become equal once stripped, so "hǎo,hào" leaves
            // the single reading "hao".
            if (!plain.empty() && std::find(ch.readings.begin(), ch.readings.end(), plain) == ch.readings.end())
                ch.readings.push_back(plain);
        }
        if (!ch.readings.empty())
            chars.push_back(std::move(ch));
    }
    iconv_close(cd);
    // The sort has to be stable: equal words keep their dictionary order, which is what lets the
    // erase below keep the first line.
    std::stable_sort(chars.begin(), chars.end(),
                     [](const TCharacter& a, const TCharacter& b) { return a.word < b.word; });
    // One record per word: the first line of a word wins.
    chars.erase(std::unique(chars.begin(), chars.end(),
                            [](const TCharacter& a, const TCharacter& b) { return a.word == b.word; }),
                chars.end());
    return chars;
}

std::string MakePyDat(const std::vector<TCharacter>& chars)
{
    std::string out;
    out.reserve(chars.size() * 10);
    for (const TCharacter& ch : chars) {
        // Zero-filled, and at most 7 letters are copied, so the last of the 8 pinyin bytes stays 0
        // and ends the text.
        char rec[10] = {};
        rec[0] = static_cast<char>(ch.word & 0xFF);
        rec[1] = static_cast<char>(ch.word >> 8);
        const std::string& r = ch.readings.front();
        for (size_t i = 0; i < r.size() && i < 7; ++i)
            rec[2 + i] = static_cast<char>(r[i] - 'a' + 'A');
        out.append(rec, sizeof(rec));
    }
    return out;
}

std::string MakeMultiPinyinXml(const std::vector<TCharacter>& chars)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Root>\n<MultiPinyin>\n";
    for (const TCharacter& ch : chars) {
        if (ch.readings.size() < 2)
            continue;
        // The raw GBK bytes go in as they are, matching the encoding declared in the header.
        out += "<Item Word=\"" + ch.gbk + "\" Pinyin=\"";
        for (size_t i = 0; i < ch.readings.size(); ++i)
            out += (i ? "," : "") + ch.readings[i];
        out += "\"/>\n";
    }
    out += "</MultiPinyin>\n</Root>\n";
    return out;
}

}  // namespace pinyintables
