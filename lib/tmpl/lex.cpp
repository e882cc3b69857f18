/*
 * Turns template source into a stream of items, one state function at a time, for a parser that
 * pulls them through NextItem. Each state function scans from pos_, hands each finished span to
 * emit (kept) or ignore (dropped), and returns the next state; NextItem keeps stepping until the
 * two-slot ring holds an item. Outside actions the Text state jumps straight to the next left
 * delimiter. Inside an action, lexInsideAction dispatches on the first rune to the number, quote,
 * name and space scanners, and each of them returns to it. Trim markers ("{{- " and " -}}") cut
 * adjacent spaces from the neighbouring text, and any error ends lexing with one Error item whose
 * text lives in errorText_.
 */
#include "lib/tmpl/lex.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel::tmpl {
namespace {

// An inclusive range of runes; both tables below must stay sorted by lo without overlaps, because
// inRanges binary-searches them.
struct RuneRange {
  char32_t lo;
  char32_t hi;
};

// Non-ASCII letters and decimal digits of Unicode 13.0, the version the language's reference
// implementation carries, generated from it so that names lex identically.
// clang-format off
constexpr RuneRange letterRanges[] = {
    {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6},
    {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE},
    {0x370, 0x374}, {0x376, 0x377}, {0x37A, 0x37D}, {0x37F, 0x37F}, {0x386, 0x386},
    {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5}, {0x3F7, 0x481},
    {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588}, {0x5D0, 0x5EA},
    {0x5EF, 0x5F2}, {0x620, 0x64A}, {0x66E, 0x66F}, {0x671, 0x6D3}, {0x6D5, 0x6D5},
    {0x6E5, 0x6E6}, {0x6EE, 0x6EF}, {0x6FA, 0x6FC}, {0x6FF, 0x6FF}, {0x710, 0x710},
    {0x712, 0x72F}, {0x74D, 0x7A5}, {0x7B1, 0x7B1}, {0x7CA, 0x7EA}, {0x7F4, 0x7F5},
    {0x7FA, 0x7FA}, {0x800, 0x815}, {0x81A, 0x81A}, {0x824, 0x824}, {0x828, 0x828},
    {0x840, 0x858}, {0x860, 0x86A}, {0x8A0, 0x8B4}, {0x8B6, 0x8C7}, {0x904, 0x939},
    {0x93D, 0x93D}, {0x950, 0x950}, {0x958, 0x961}, {0x971, 0x980}, {0x985, 0x98C},
    {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9},
    {0x9BD, 0x9BD}, {0x9CE, 0x9CE}, {0x9DC, 0x9DD}, {0x9DF, 0x9E1}, {0x9F0, 0x9F1},
    {0x9FC, 0x9FC}, {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30},
    {0xA32, 0xA33}, {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA59, 0xA5C}, {0xA5E, 0xA5E},
    {0xA72, 0xA74}, {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8}, {0xAAA, 0xAB0},
    {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xABD}, {0xAD0, 0xAD0}, {0xAE0, 0xAE1},
    {0xAF9, 0xAF9}, {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28}, {0xB2A, 0xB30},
    {0xB32, 0xB33}, {0xB35, 0xB39}, {0xB3D, 0xB3D}, {0xB5C, 0xB5D}, {0xB5F, 0xB61},
    {0xB71, 0xB71}, {0xB83, 0xB83}, {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95},
    {0xB99, 0xB9A}, {0xB9C, 0xB9C}, {0xB9E, 0xB9F}, {0xBA3, 0xBA4}, {0xBA8, 0xBAA},
    {0xBAE, 0xBB9}, {0xBD0, 0xBD0}, {0xC05, 0xC0C}, {0xC0E, 0xC10}, {0xC12, 0xC28},
    {0xC2A, 0xC39}, {0xC3D, 0xC3D}, {0xC58, 0xC5A}, {0xC60, 0xC61}, {0xC80, 0xC80},
    {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8}, {0xCAA, 0xCB3}, {0xCB5, 0xCB9},
    {0xCBD, 0xCBD}, {0xCDE, 0xCDE}, {0xCE0, 0xCE1}, {0xCF1, 0xCF2}, {0xD04, 0xD0C},
    {0xD0E, 0xD10}, {0xD12, 0xD3A}, {0xD3D, 0xD3D}, {0xD4E, 0xD4E}, {0xD54, 0xD56},
    {0xD5F, 0xD61}, {0xD7A, 0xD7F}, {0xD85, 0xD96}, {0xD9A, 0xDB1}, {0xDB3, 0xDBB},
    {0xDBD, 0xDBD}, {0xDC0, 0xDC6}, {0xE01, 0xE30}, {0xE32, 0xE33}, {0xE40, 0xE46},
    {0xE81, 0xE82}, {0xE84, 0xE84}, {0xE86, 0xE8A}, {0xE8C, 0xEA3}, {0xEA5, 0xEA5},
    {0xEA7, 0xEB0}, {0xEB2, 0xEB3}, {0xEBD, 0xEBD}, {0xEC0, 0xEC4}, {0xEC6, 0xEC6},
    {0xEDC, 0xEDF}, {0xF00, 0xF00}, {0xF40, 0xF47}, {0xF49, 0xF6C}, {0xF88, 0xF8C},
    {0x1000, 0x102A}, {0x103F, 0x103F}, {0x1050, 0x1055}, {0x105A, 0x105D}, {0x1061, 0x1061},
    {0x1065, 0x1066}, {0x106E, 0x1070}, {0x1075, 0x1081}, {0x108E, 0x108E}, {0x10A0, 0x10C5},
    {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x1248}, {0x124A, 0x124D},
    {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288}, {0x128A, 0x128D},
    {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE}, {0x12C0, 0x12C0}, {0x12C2, 0x12C5},
    {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A}, {0x1380, 0x138F},
    {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F}, {0x1681, 0x169A},
    {0x16A0, 0x16EA}, {0x16F1, 0x16F8}, {0x1700, 0x170C}, {0x170E, 0x1711}, {0x1720, 0x1731},
    {0x1740, 0x1751}, {0x1760, 0x176C}, {0x176E, 0x1770}, {0x1780, 0x17B3}, {0x17D7, 0x17D7},
    {0x17DC, 0x17DC}, {0x1820, 0x1878}, {0x1880, 0x1884}, {0x1887, 0x18A8}, {0x18AA, 0x18AA},
    {0x18B0, 0x18F5}, {0x1900, 0x191E}, {0x1950, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB},
    {0x19B0, 0x19C9}, {0x1A00, 0x1A16}, {0x1A20, 0x1A54}, {0x1AA7, 0x1AA7}, {0x1B05, 0x1B33},
    {0x1B45, 0x1B4B}, {0x1B83, 0x1BA0}, {0x1BAE, 0x1BAF}, {0x1BBA, 0x1BE5}, {0x1C00, 0x1C23},
    {0x1C4D, 0x1C4F}, {0x1C5A, 0x1C7D}, {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF},
    {0x1CE9, 0x1CEC}, {0x1CEE, 0x1CF3}, {0x1CF5, 0x1CF6}, {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF},
    {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071},
    {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113},
    {0x2115, 0x2115}, {0x2119, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128},
    {0x212A, 0x212D}, {0x212F, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E},
    {0x2183, 0x2184}, {0x2C00, 0x2C2E}, {0x2C30, 0x2C5E}, {0x2C60, 0x2CE4}, {0x2CEB, 0x2CEE},
    {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67},
    {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE}, {0x2DB0, 0x2DB6},
    {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE},
    {0x2E2F, 0x2E2F}, {0x3005, 0x3006}, {0x3031, 0x3035}, {0x303B, 0x303C}, {0x3041, 0x3096},
    {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E},
    {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFC}, {0xA000, 0xA48C},
    {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA61F}, {0xA62A, 0xA62B}, {0xA640, 0xA66E},
    {0xA67F, 0xA69D}, {0xA6A0, 0xA6E5}, {0xA717, 0xA71F}, {0xA722, 0xA788}, {0xA78B, 0xA7BF},
    {0xA7C2, 0xA7CA}, {0xA7F5, 0xA801}, {0xA803, 0xA805}, {0xA807, 0xA80A}, {0xA80C, 0xA822},
    {0xA840, 0xA873}, {0xA882, 0xA8B3}, {0xA8F2, 0xA8F7}, {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE},
    {0xA90A, 0xA925}, {0xA930, 0xA946}, {0xA960, 0xA97C}, {0xA984, 0xA9B2}, {0xA9CF, 0xA9CF},
    {0xA9E0, 0xA9E4}, {0xA9E6, 0xA9EF}, {0xA9FA, 0xA9FE}, {0xAA00, 0xAA28}, {0xAA40, 0xAA42},
    {0xAA44, 0xAA4B}, {0xAA60, 0xAA76}, {0xAA7A, 0xAA7A}, {0xAA7E, 0xAAAF}, {0xAAB1, 0xAAB1},
    {0xAAB5, 0xAAB6}, {0xAAB9, 0xAABD}, {0xAAC0, 0xAAC0}, {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD},
    {0xAAE0, 0xAAEA}, {0xAAF2, 0xAAF4}, {0xAB01, 0xAB06}, {0xAB09, 0xAB0E}, {0xAB11, 0xAB16},
    {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A}, {0xAB5C, 0xAB69}, {0xAB70, 0xABE2},
    {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9},
    {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36},
    {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1},
    {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFB}, {0xFE70, 0xFE74},
    {0xFE76, 0xFEFC}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7},
    {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0x10000, 0x1000B}, {0x1000D, 0x10026},
    {0x10028, 0x1003A}, {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D}, {0x10080, 0x100FA},
    {0x10280, 0x1029C}, {0x102A0, 0x102D0}, {0x10300, 0x1031F}, {0x1032D, 0x10340}, {0x10342, 0x10349},
    {0x10350, 0x10375}, {0x10380, 0x1039D}, {0x103A0, 0x103C3}, {0x103C8, 0x103CF}, {0x10400, 0x1049D},
    {0x104B0, 0x104D3}, {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10600, 0x10736},
    {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876}, {0x10880, 0x1089E},
    {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x10900, 0x10915}, {0x10920, 0x10939}, {0x10980, 0x109B7},
    {0x109BE, 0x109BF}, {0x10A00, 0x10A00}, {0x10A10, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35},
    {0x10A60, 0x10A7C}, {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE4}, {0x10B00, 0x10B35},
    {0x10B40, 0x10B55}, {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2},
    {0x10CC0, 0x10CF2}, {0x10D00, 0x10D23}, {0x10E80, 0x10EA9}, {0x10EB0, 0x10EB1}, {0x10F00, 0x10F1C},
    {0x10F27, 0x10F27}, {0x10F30, 0x10F45}, {0x10FB0, 0x10FC4}, {0x10FE0, 0x10FF6}, {0x11003, 0x11037},
    {0x11083, 0x110AF}, {0x110D0, 0x110E8}, {0x11103, 0x11126}, {0x11144, 0x11144}, {0x11147, 0x11147},
    {0x11150, 0x11172}, {0x11176, 0x11176}, {0x11183, 0x111B2}, {0x111C1, 0x111C4}, {0x111DA, 0x111DA},
    {0x111DC, 0x111DC}, {0x11200, 0x11211}, {0x11213, 0x1122B}, {0x11280, 0x11286}, {0x11288, 0x11288},
    {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A8}, {0x112B0, 0x112DE}, {0x11305, 0x1130C},
    {0x1130F, 0x11310}, {0x11313, 0x11328}, {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339},
    {0x1133D, 0x1133D}, {0x11350, 0x11350}, {0x1135D, 0x11361}, {0x11400, 0x11434}, {0x11447, 0x1144A},
    {0x1145F, 0x11461}, {0x11480, 0x114AF}, {0x114C4, 0x114C5}, {0x114C7, 0x114C7}, {0x11580, 0x115AE},
    {0x115D8, 0x115DB}, {0x11600, 0x1162F}, {0x11644, 0x11644}, {0x11680, 0x116AA}, {0x116B8, 0x116B8},
    {0x11700, 0x1171A}, {0x11800, 0x1182B}, {0x118A0, 0x118DF}, {0x118FF, 0x11906}, {0x11909, 0x11909},
    {0x1190C, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x1192F}, {0x1193F, 0x1193F}, {0x11941, 0x11941},
    {0x119A0, 0x119A7}, {0x119AA, 0x119D0}, {0x119E1, 0x119E1}, {0x119E3, 0x119E3}, {0x11A00, 0x11A00},
    {0x11A0B, 0x11A32}, {0x11A3A, 0x11A3A}, {0x11A50, 0x11A50}, {0x11A5C, 0x11A89}, {0x11A9D, 0x11A9D},
    {0x11AC0, 0x11AF8}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C2E}, {0x11C40, 0x11C40}, {0x11C72, 0x11C8F},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D30}, {0x11D46, 0x11D46}, {0x11D60, 0x11D65},
    {0x11D67, 0x11D68}, {0x11D6A, 0x11D89}, {0x11D98, 0x11D98}, {0x11EE0, 0x11EF2}, {0x11FB0, 0x11FB0},
    {0x12000, 0x12399}, {0x12480, 0x12543}, {0x13000, 0x1342E}, {0x14400, 0x14646}, {0x16800, 0x16A38},
    {0x16A40, 0x16A5E}, {0x16AD0, 0x16AED}, {0x16B00, 0x16B2F}, {0x16B40, 0x16B43}, {0x16B63, 0x16B77},
    {0x16B7D, 0x16B8F}, {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A}, {0x16F50, 0x16F50}, {0x16F93, 0x16F9F},
    {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08},
    {0x1B000, 0x1B11E}, {0x1B150, 0x1B152}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A},
    {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99}, {0x1D400, 0x1D454}, {0x1D456, 0x1D49C},
    {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9},
    {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514},
    {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546},
    {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0}, {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA},
    {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E}, {0x1D750, 0x1D76E}, {0x1D770, 0x1D788},
    {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB}, {0x1E100, 0x1E12C}, {0x1E137, 0x1E13D},
    {0x1E14E, 0x1E14E}, {0x1E2C0, 0x1E2EB}, {0x1E800, 0x1E8C4}, {0x1E900, 0x1E943}, {0x1E94B, 0x1E94B},
    {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24}, {0x1EE27, 0x1EE27},
    {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B}, {0x1EE42, 0x1EE42},
    {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52},
    {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D},
    {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A}, {0x1EE6C, 0x1EE72},
    {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89}, {0x1EE8B, 0x1EE9B},
    {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB}, {0x20000, 0x2A6DD}, {0x2A700, 0x2B734},
    {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},

};
// Same layout and ordering rule as letterRanges; IsAlphaNumeric checks it only after letterRanges
// misses.
constexpr RuneRange digitRanges[] = {
    {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9}, {0x966, 0x96F}, {0x9E6, 0x9EF},
    {0xA66, 0xA6F}, {0xAE6, 0xAEF}, {0xB66, 0xB6F}, {0xBE6, 0xBEF}, {0xC66, 0xC6F},
    {0xCE6, 0xCEF}, {0xD66, 0xD6F}, {0xDE6, 0xDEF}, {0xE50, 0xE59}, {0xED0, 0xED9},
    {0xF20, 0xF29}, {0x1040, 0x1049}, {0x1090, 0x1099}, {0x17E0, 0x17E9}, {0x1810, 0x1819},
    {0x1946, 0x194F}, {0x19D0, 0x19D9}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99}, {0x1B50, 0x1B59},
    {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49}, {0x1C50, 0x1C59}, {0xA620, 0xA629}, {0xA8D0, 0xA8D9},
    {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59}, {0xABF0, 0xABF9},
    {0xFF10, 0xFF19}, {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F}, {0x110F0, 0x110F9},
    {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9},
    {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959},
    {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x16A60, 0x16A69}, {0x16B50, 0x16B59},
    {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},

};

// clang-format on

bool inRanges(const RuneRange* begin, const RuneRange* end, char32_t r) {
  // upper_bound finds the first range whose lo exceeds r, so the range just before it is the only
  // one that can contain r. For r = 0xB6 the search stops at {0xBA, 0xBA}; the previous range,
  // {0xB5, 0xB5}, ends below 0xB6, so the answer is false.
  const RuneRange* it =
      std::upper_bound(begin, end, r, [](char32_t v, const RuneRange& rr) { return v < rr.lo; });
  // it == begin means r lies below every lo, which also covers an empty table.
  return it != begin && r <= std::prev(it)->hi;
}

// The same four bytes isSpace accepts; the trim lengths below measure runs of exactly these.
constexpr std::string_view spaceChars = " \t\r\n";
constexpr char trimMarker = '-';
constexpr Pos trimMarkerLen = 2; // the marker and the space beside it
constexpr std::string_view leftComment = "/*";
constexpr std::string_view rightComment = "*/";

// Takes char32_t so it can test runes straight from next(), including the eof value, which is
// never a space.
bool isSpace(char32_t r) {
  return r == ' ' || r == '\t' || r == '\r' || r == '\n';
}

// Only the four ASCII spaces count beside a trim marker, so that "{{-3}}" stays the number -3.
bool hasLeftTrimMarker(std::string_view s) {
  // The cast maps the byte to 0..255 before it widens to char32_t.
  return s.size() >= 2 && s[0] == trimMarker && isSpace(static_cast<unsigned char>(s[1]));
}

// Mirror of hasLeftTrimMarker, with the space first as in " -}}"; atRightDelim and lexSpace still
// check that the right delimiter follows.
bool hasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && isSpace(static_cast<unsigned char>(s[0])) && s[1] == trimMarker;
}

// Counts trailing spaces in bytes. For "ab \n" the last kept byte is at 1, so the result is 4 - 1
// - 1 = 2. A string of only spaces yields its whole size, and an empty one yields 0.
Pos rightTrimLength(std::string_view s) {
  const std::size_t keep = s.find_last_not_of(spaceChars);
  return keep == std::string_view::npos ? s.size() : s.size() - keep - 1;
}

// Counts leading spaces: "  x" gives 2, and an all-space or empty string gives its size.
Pos leftTrimLength(std::string_view s) {
  const std::size_t skip = s.find_first_not_of(spaceChars);
  return skip == std::string_view::npos ? s.size() : skip;
}

// The r < 0x80 test keeps a non-ASCII rune, or the eof value, from being narrowed to a char that
// happens to match a byte of the set.
bool containsRune(std::string_view set, char32_t r) {
  return r < 0x80 && set.find(static_cast<char>(r)) != std::string_view::npos;
}

// Scans the table linearly. A word that is not a keyword yields Error, which, as the first
// enumerator, sorts below Keyword and so fails the caller's key > Keyword test.
ItemType keyword(std::string_view word) {
  static constexpr std::pair<std::string_view, ItemType> words[] = {
      {".", ItemType::Dot},
      {"block", ItemType::Block},
      {"break", ItemType::Break},
      {"continue", ItemType::Continue},
      {"define", ItemType::Define},
      {"else", ItemType::Else},
      {"end", ItemType::End},
      {"if", ItemType::If},
      {"range", ItemType::Range},
      {"nil", ItemType::Nil},
      {"template", ItemType::Template},
      {"with", ItemType::With},
  };
  for (const auto& [w, t] : words) {
    if (w == word) {
      return t;
    }
  }
  return ItemType::Error;
}

} // namespace

// ASCII is tested directly; other runes go to the binary searches, so eof and any value above the
// last table range return false.
bool IsAlphaNumeric(char32_t r) {
  if (r < 0x80) {
    return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  }
  return inRanges(std::begin(letterRanges), std::end(letterRanges), r)
         || inRanges(std::begin(digitRanges), std::end(digitRanges), r);
}

std::string RuneDescription(char32_t r) {
  // {:04X} pads to at least four hex digits and widens when needed, so 0x10000 becomes "U+10000".
  std::string out = fmt::format("U+{:04X}", static_cast<std::uint32_t>(r));
  if (GoIsPrint(r)) {
    out += " '";
    AppendRune(out, r);
    out += '\'';
  }
  return out;
}

// Eof has no text and Error shows its message bare. Every type after Keyword shows its text in
// angle brackets, such as "<range>", and all other types are quoted.
std::string Item::String() const {
  switch (type) {
  case ItemType::Eof:
    return "EOF";
  case ItemType::Error:
    return std::string(val);
  default:
    break;
  }
  if (type > ItemType::Keyword) {
    return fmt::format("<{}>", val);
  }
  // The test counts bytes but the cut counts runes, so a long multi-byte value keeps whole
  // characters rather than splitting one.
  if (val.size() > 10) {
    // Cut after ten characters, counting each invalid byte as one.
    std::size_t cut = 0;
    for (int n = 0; n < 10 && cut < val.size(); ++n) {
      // Each step advances by the decoded rune's byte size, so the cut always falls on a rune
      // boundary.
      cut += DecodeRune(val.substr(cut)).size;
    }
    return GoQuote(val.substr(0, cut)) + "...";
  }
  return GoQuote(val);
}

// An empty delimiter in the options falls back to the default, so leftDelim_ and rightDelim_ are
// never empty.
Lexer::Lexer(std::string_view input, const LexOptions& options)
    : input_(input),
      leftDelim_(options.leftDelim.empty() ? "{{" : options.leftDelim),
      rightDelim_(options.rightDelim.empty() ? "}}" : options.rightDelim),
      emitComments_(options.emitComments),
      breakIsKeyword_(options.breakIsKeyword),
      continueIsKeyword_(options.continueIsKeyword) {}

// Steps the state machine only while the queue is empty. Steps that emit nothing, such as
// InsideAction handing over to Quote, run back to back until one pushes an item. Once state_ is
// Done and the queue drains, the default Item (an Error with empty text) is returned on every
// further call.
Item Lexer::NextItem() {
  while (itemCount_ == 0 && state_ != State::Done) {
    switch (state_) {
    case State::Text:
      state_ = lexText();
      break;
    case State::LeftDelim:
      state_ = lexLeftDelim();
      break;
    case State::Comment:
      state_ = lexComment();
      break;
    case State::RightDelim:
      state_ = lexRightDelim();
      break;
    case State::InsideAction:
      state_ = lexInsideAction();
      break;
    case State::Space:
      state_ = lexSpace();
      break;
    case State::Identifier:
      state_ = lexIdentifier();
      break;
    case State::Field:
      state_ = lexFieldOrVariable(ItemType::Field);
      break;
    case State::Variable:
      state_ = lexVariable();
      break;
    case State::Char:
      state_ = lexChar();
      break;
    case State::Number:
      state_ = lexNumber();
      break;
    case State::Quote:
      state_ = lexQuote();
      break;
    case State::RawQuote:
      state_ = lexRawQuote();
      break;
    case State::Done:
      break;
    }
  }
  if (itemCount_ == 0) {
    return Item{};
  }
  // Pops from the ring head; push writes at head + count, so items come out in the order they were
  // emitted.
  const Item it = items_[itemHead_];
  itemHead_ = (itemHead_ + 1) % items_.size();
  --itemCount_;
  return it;
}

// Reads one rune with DecodeRune and advances by its byte length. At the end of input it sets
// atEOF_ and returns eof without moving, so repeated calls keep returning eof.
char32_t Lexer::next() {
  if (pos_ >= input_.size()) {
    atEOF_ = true;
    return eof;
  }
  const DecodedRune d = DecodeRune(input_.substr(pos_));
  pos_ += d.size;
  // line_ tracks the line at pos_; backup undoes this increment when it steps back over a newline.
  if (d.rune == '\n') {
    ++line_;
  }
  return d.rune;
}

// Relies on backup to undo the read, which at end of input is the no-op case, so pos_ ends where
// it began either way.
char32_t Lexer::peek() {
  const char32_t r = next();
  backup();
  return r;
}

// Once the end has been read, backing up is a no-op: nothing follows the end to re-read.
void Lexer::backup() {
  // DecodeLastRune finds the rune that ends at pos_, so one backup undoes exactly one next().
  if (!atEOF_ && pos_ > 0) {
    const DecodedRune d = DecodeLastRune(input_.substr(0, pos_));
    pos_ -= d.size;
    if (d.rune == '\n') {
      --line_;
    }
  }
}

// There is no bounds check. The ring has two slots and NextItem steps only when it is empty, so a
// single step may push at most two items: lexText does this with Text then Eof, and
// lexInsideAction with RightParen then an error.
void Lexer::push(const Item& it) {
  items_[(itemHead_ + itemCount_) % items_.size()] = it;
  ++itemCount_;
}

void Lexer::emit(ItemType t) {
  // The item's val views the input from start_ to pos_, and its line is startLine_, the line where
  // that span began; both marks then move to pos_ for the next item.
  push(Item{t, start_, input_.substr(start_, pos_ - start_), startLine_});
  start_ = pos_;
  startLine_ = line_;
}

void Lexer::ignore() {
  // Callers move pos_ over skipped bytes by arithmetic rather than next(), so those newlines are
  // counted here; a span already read with next() would be counted twice.
  const std::string_view skipped = input_.substr(start_, pos_ - start_);
  line_ += static_cast<int>(std::count(skipped.begin(), skipped.end(), '\n'));
  start_ = pos_;
  startLine_ = line_;
}

// Consumes one rune only if it is in valid; a miss, including eof, is backed up so the position is
// unchanged.
bool Lexer::accept(std::string_view valid) {
  if (containsRune(valid, next())) {
    return true;
  }
  backup();
  return false;
}

void Lexer::acceptRun(std::string_view valid) {
  // Stops at the first rune outside valid and backs up over it, leaving pos_ just after the run.
  while (containsRune(valid, next())) {
  }
  backup();
}

Lexer::State Lexer::errorf(std::string message) {
  // The Error item's val is a view, so the message is kept in errorText_. Lexing ends with the
  // error, so the string is never overwritten while the item is in use.
  errorText_ = std::move(message);
  push(Item{ItemType::Error, start_, errorText_, startLine_});
  // Returning Done stops NextItem's loop, so nothing follows the error item.
  return State::Done;
}

bool Lexer::atRightDelim(bool& trimSpaces) const {
  // Looks ahead without moving. For rest " -}} x" the marker test passes and the bytes after the
  // two-byte marker start with "}}", so trimSpaces is set. For "}}" alone it is cleared and the
  // plain prefix test decides.
  const std::string_view rest = input_.substr(pos_);
  if (hasRightTrimMarker(rest) && rest.substr(trimMarkerLen).starts_with(rightDelim_)) {
    trimSpaces = true;
    return true;
  }
  trimSpaces = false;
  return rest.starts_with(rightDelim_);
}

Lexer::State Lexer::lexText() {
  // find jumps straight to the next left delimiter, so text is never read rune by rune and its
  // newlines must be counted by hand below.
  const std::size_t x = input_.find(leftDelim_, pos_);
  if (x != std::string_view::npos) {
    pos_ = x;
    Pos trimLength = 0;
    // Looks past the delimiter for "- "; only then is whitespace trimmed from the end of the
    // pending text.
    if (hasLeftTrimMarker(input_.substr(pos_ + leftDelim_.size()))) {
      // For "a  {{- x}}", start_ is 0 and the delimiter is at 3. The pending text "a  " has 2
      // trailing spaces, so pos_ drops to 1 and "a" is emitted. pos_ then returns to 3, so ignore
      // drops the two spaces.
      trimLength = rightTrimLength(input_.substr(start_, pos_ - start_));
    }
    pos_ -= trimLength;
    // Empty text, as between two adjacent actions, produces no item.
    if (pos_ > start_) {
      const std::string_view text = input_.substr(start_, pos_ - start_);
      line_ += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      emit(ItemType::Text);
    }
    pos_ += trimLength;
    // ignore counts the newlines of the trimmed spaces, which the Text count above left out.
    ignore();
    return State::LeftDelim;
  }
  // With no delimiter left, the rest is text, and this step pushes both it and Eof; this is the
  // case that needs both ring slots. Eof's val is empty because emit just moved start_ to pos_.
  pos_ = input_.size();
  if (pos_ > start_) {
    const std::string_view text = input_.substr(start_, pos_ - start_);
    line_ += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    emit(ItemType::Text);
  }
  emit(ItemType::Eof);
  return State::Done;
}

Lexer::State Lexer::lexLeftDelim() {
  pos_ += leftDelim_.size();
  // The marker is checked right after the delimiter but skipped only after emitting it, so the
  // LeftDelim item's text is the delimiter alone.
  const bool trimSpace = hasLeftTrimMarker(input_.substr(pos_));
  const Pos afterMarker = trimSpace ? trimMarkerLen : 0;
  if (input_.substr(pos_ + afterMarker).starts_with(leftComment)) {
    pos_ += afterMarker;
    ignore();
    return State::Comment;
  }
  emit(ItemType::LeftDelim);
  pos_ += afterMarker;
  ignore();
  // Each action starts with no open parens; lexInsideAction refuses to close the action while one
  // is still open.
  parenDepth_ = 0;
  return State::InsideAction;
}

Lexer::State Lexer::lexComment() {
  pos_ += leftComment.size();
  const std::size_t i = input_.find(rightComment, pos_);
  if (i == std::string_view::npos) {
    return errorf("unclosed comment");
  }
  pos_ = i + rightComment.size();
  bool trimSpace = false;
  if (!atRightDelim(trimSpace)) {
    return errorf("comment ends before closing delimiter");
  }
  if (emitComments_) {
    emit(ItemType::Comment);
  }
  if (trimSpace) {
    pos_ += trimMarkerLen;
  }
  pos_ += rightDelim_.size();
  // With " -}}", the whitespace at the start of the following text is skipped too, and ignore
  // counts its newlines.
  if (trimSpace) {
    pos_ += leftTrimLength(input_.substr(pos_));
  }
  ignore();
  return State::Text;
}

Lexer::State Lexer::lexRightDelim() {
  // Entered at either " -}}" or "}}", as atRightDelim found it. The marker is dropped first, so
  // the RightDelim item's text is just the delimiter.
  const bool trimSpace = hasRightTrimMarker(input_.substr(pos_));
  if (trimSpace) {
    pos_ += trimMarkerLen;
    ignore();
  }
  pos_ += rightDelim_.size();
  emit(ItemType::RightDelim);
  if (trimSpace) {
    // Leading spaces of the next text are dropped before lexText runs, so they never reach a Text
    // item.
    pos_ += leftTrimLength(input_.substr(pos_));
    ignore();
  }
  return State::Text;
}

Lexer::State Lexer::lexInsideAction() {
  bool trimSpace = false;
  // The delimiter is tested before reading a rune, so "}}" is never split into two Char items; a
  // paren still open at that point is an error.
  if (atRightDelim(trimSpace)) {
    if (parenDepth_ == 0) {
      return State::RightDelim;
    }
    return errorf("unclosed left paren");
  }
  const char32_t r = next();
  if (r == eof) {
    return errorf("unclosed action");
  }
  if (isSpace(r)) {
    backup(); // the space may begin a " -}}"
    return State::Space;
  }
  switch (r) {
  case '=':
    emit(ItemType::Assign);
    return State::InsideAction;
  case ':':
    // A lone ':' is an error; only ":=" is accepted.
    if (next() != '=') {
      return errorf("expected :=");
    }
    emit(ItemType::Declare);
    return State::InsideAction;
  case '|':
    emit(ItemType::Pipe);
    return State::InsideAction;
  // The opening quote, back quote, '$' or '\'' is already consumed while start_ still points at
  // it, so the scanned item includes it.
  case '"':
    return State::Quote;
  case '`':
    return State::RawQuote;
  case '$':
    return State::Variable;
  case '\'':
    return State::Char;
  case '(':
    emit(ItemType::LeftParen);
    ++parenDepth_;
    return State::InsideAction;
  // RightParen is emitted before the depth check, so an unmatched ')' yields that item and then
  // the error in the same step.
  case ')':
    emit(ItemType::RightParen);
    --parenDepth_;
    if (parenDepth_ < 0) {
      return errorf("unexpected right paren " + RuneDescription(r));
    }
    return State::InsideAction;
  default:
    break;
  }
  if (r == '.') {
    // ".5" is a number, ".Field" a field.
    if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) {
      // After '.', a non-digit makes a field; the '.' stays consumed, so lexFieldOrVariable starts
      // on the name.
      return State::Field;
    }
    // Backing up returns the '.' to scanNumber, which takes ".5" through its fraction step.
    backup();
    return State::Number;
  }
  // A trim marker needs a following space and lexLeftDelim has already taken it, so "{{-3}}"
  // reaches this point with '-' first and lexes as a number.
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    backup();
    return State::Number;
  }
  // Any other letter, digit or '_' starts an identifier; ASCII digits were already taken as
  // numbers above.
  if (IsAlphaNumeric(r)) {
    backup();
    return State::Identifier;
  }
  // Other printable ASCII marks, such as ',', become one-rune Char items for the parser to judge;
  // anything else stops lexing.
  if (r < 0x80 && GoIsPrint(r)) {
    emit(ItemType::Char);
    return State::InsideAction;
  }
  return errorf("unrecognized character in action: " + RuneDescription(r));
}

Lexer::State Lexer::lexSpace() {
  int numSpaces = 0;
  // This state is entered only after backing up over a space, so numSpaces is at least 1. Spaces
  // are single bytes, so after the loop pos_ - 1 is the last space read.
  while (isSpace(peek())) {
    next();
    ++numSpaces;
  }
  // A run of spaces may end in the space of a trim-marked right delimiter.
  const std::string_view fromLast = input_.substr(pos_ - 1);
  // For "x  -}}" the run has two spaces and the second begins " -}}". pos_ steps back one, one
  // space is emitted as Space, and the next InsideAction step finds the delimiter. With a single
  // space nothing is left to emit, so the step goes straight to RightDelim.
  if (hasRightTrimMarker(fromLast) && fromLast.substr(trimMarkerLen).starts_with(rightDelim_)) {
    backup(); // before the space
    if (numSpaces == 1) {
      return State::RightDelim;
    }
  }
  emit(ItemType::Space);
  return State::InsideAction;
}

Lexer::State Lexer::lexIdentifier() {
  char32_t r = 0;
  do {
    r = next();
  } while (IsAlphaNumeric(r));
  // The rune that ended the word is put back, and r keeps it for the error message.
  backup();
  const std::string_view word = input_.substr(start_, pos_ - start_);
  // A name must be followed by a terminator, so "x+1" fails with a message naming '+'.
  if (!atTerminator()) {
    return errorf("bad character " + RuneDescription(r));
  }
  const ItemType key = keyword(word);
  if (key > ItemType::Keyword) {
    // break and continue lex as plain identifiers when the options turn them off as keywords.
    if ((key == ItemType::Break && !breakIsKeyword_)
        || (key == ItemType::Continue && !continueIsKeyword_)) {
      emit(ItemType::Identifier);
    } else {
      emit(key);
    }
  } else if (word[0] == '.') {
    emit(ItemType::Field);
  } else if (word == "true" || word == "false") {
    emit(ItemType::Bool);
  } else {
    emit(ItemType::Identifier);
  }
  return State::InsideAction;
}

Lexer::State Lexer::lexVariable() {
  // The '$' is already consumed; "$" followed by a terminator is the bare variable.
  if (atTerminator()) { // "$" alone
    emit(ItemType::Variable);
    return State::InsideAction;
  }
  return lexFieldOrVariable(ItemType::Variable);
}

Lexer::State Lexer::lexFieldOrVariable(ItemType t) {
  // The Variable arm repeats lexVariable's check; for a field, a lone '.' becomes a Dot item.
  if (atTerminator()) { // "." or "$" alone
    emit(t == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
    return State::InsideAction;
  }
  char32_t r = 0;
  // Reads the name after the '.' or '$'; for "$+" it stops at once without consuming anything.
  for (;;) {
    r = next();
    if (!IsAlphaNumeric(r)) {
      backup();
      break;
    }
  }
  // "$+" fails here with "bad character U+002B '+'".
  if (!atTerminator()) {
    return errorf("bad character " + RuneDescription(r));
  }
  emit(t);
  return State::InsideAction;
}

// What may follow a name: this splits ".X.Y" into two fields and refuses "$x+2".
bool Lexer::atTerminator() {
  // peek leaves pos_ unchanged, so callers emit exactly the name read so far.
  const char32_t r = peek();
  if (isSpace(r)) {
    return true;
  }
  switch (r) {
  case eof:
  case '.':
  case ',':
  case '|':
  case ':':
  case ')':
  case '(':
    return true;
  default:
    break;
  }
  // The delimiter itself ends a name, as in "{{.X}}"; " -}}" is already covered by the space test.
  return input_.substr(pos_).starts_with(rightDelim_);
}

Lexer::State Lexer::lexChar() {
  for (;;) {
    // The opening quote is consumed. A backslash makes the next rune literal, so '\'' ends at its
    // second quote. A newline or the end of input inside the constant, even right after a
    // backslash, is an error.
    char32_t r = next();
    if (r == '\\') {
      r = next();
      if (r != eof && r != '\n') {
        continue;
      }
    }
    if (r == eof || r == '\n') {
      return errorf("unterminated character constant");
    }
    if (r == '\'') {
      break;
    }
  }
  emit(ItemType::CharConstant);
  return State::InsideAction;
}

// Accepts more than the language's number syntax ("089", "0x0.2"): the parser's conversion
// rejects what is not a number.
Lexer::State Lexer::lexNumber() {
  // On failure the quoted text runs through the rune that broke the number, because scanNumber
  // consumes it: "12a" reports "bad number syntax: \"12a\"".
  if (!scanNumber()) {
    return errorf(
        fmt::format("bad number syntax: {}", GoQuote(input_.substr(start_, pos_ - start_))));
  }
  // A sign directly after a number starts the second half of a complex constant; with spaces, "1 +
  // 2" lexes as separate items.
  const char32_t sign = peek();
  if (sign == '+' || sign == '-') {
    // A complex constant: 1+2i, no spaces, ending in 'i'.
    if (!scanNumber() || input_[pos_ - 1] != 'i') {
      // For "1+2i" the second scan reads "+2i" and the last byte is 'i', so a Complex item
      // results; "1+2" fails here with the text "1+2".
      return errorf(
          fmt::format("bad number syntax: {}", GoQuote(input_.substr(start_, pos_ - start_))));
    }
    emit(ItemType::Complex);
  } else {
    emit(ItemType::Number);
  }
  return State::InsideAction;
}

bool Lexer::scanNumber() {
  // The sign is optional, so the second half of a complex constant can reuse this scan.
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    // A leading 0 alone does not make a float octal, so only the explicit prefixes switch base.
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  acceptRun(digits);
  // A fraction uses the same digit set, so "0x1.8" and "0b1.1" both scan and the conversion judges
  // them.
  if (accept(".")) {
    acceptRun(digits);
  }
  // The set size tells the base apart: only the decimal set has 11 members, so only decimal
  // numbers take an 'e' exponent, as in "1e-3".
  if (digits.size() == 10 + 1 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  // Only the hex set has 23 members, so 'p' exponents follow hex mantissas, as in "0x1p-2".
  // Because the hex set holds 'e' as a digit, "0x1e5" has no exponent.
  if (digits.size() == 16 + 6 + 1 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  // An optional trailing 'i' makes an imaginary number, which lexNumber still emits as Number.
  accept("i");
  // A leftover letter or digit means a bad number. "0b12" stops before '2', which is not a binary
  // digit, so the '2' is consumed and the scan fails.
  if (IsAlphaNumeric(peek())) {
    next();
    return false;
  }
  return true;
}

Lexer::State Lexer::lexQuote() {
  for (;;) {
    // Like lexChar with '"' as the closer: a backslash skips one rune, and a newline or the end of
    // input before the closing quote is an error.
    char32_t r = next();
    if (r == '\\') {
      r = next();
      if (r != eof && r != '\n') {
        continue;
      }
    }
    if (r == eof || r == '\n') {
      return errorf("unterminated quoted string");
    }
    if (r == '"') {
      break;
    }
  }
  emit(ItemType::String);
  return State::InsideAction;
}

Lexer::State Lexer::lexRawQuote() {
  for (;;) {
    // There are no escapes and newlines are allowed; next() counts them, so line_ stays right
    // after a multi-line raw string.
    const char32_t r = next();
    if (r == eof) {
      return errorf("unterminated raw quoted string");
    }
    if (r == '`') {
      break;
    }
  }
  emit(ItemType::RawString);
  return State::InsideAction;
}

} // namespace ostrel::tmpl
