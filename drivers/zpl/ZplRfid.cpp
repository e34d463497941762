// RFID tag objects of the ZPL driver. A tag object is made for a tag type on one printer; its
// blocks are the tag's memory banks (the EPC bank, then the user bank), each with a capacity, a
// data format and either a fixed value or a data source (a variable of the label, whose value
// the engine gives for each label). When a label ends, every connected tag object of the printer
// adds ^RS (the tag type, the retries) and one ^RFW per block with data: the banks and lengths are
// checked against the tag type first, and data that does not fit is refused.
#include "ZplRfid.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Data formats of a block: hexadecimal digits, text, decimal digits (written as text).
constexpr int32_t kFormatHex = 1;
constexpr int32_t kFormatText = 2;
constexpr int32_t kFormatDecimal = 4;
// Flag bit of a block that takes a retry count.
constexpr int32_t kFlagRetries = 8;

struct Bank {
    const char* name;
    char zplBank; // ^RFW memory bank: 'E' the EPC, '3' the user memory
    int bits;
};
struct TagType {
    int32_t number;
    const char* name;
    Bank banks[2];
};
constexpr TagType kTypes[] = {
    {1, "EPC Class 1 Gen 2 (96-bit EPC)", {{"EPC", 'E', 96}, {"User", '3', 512}}},
    {2, "EPC Class 1 Gen 2 (128-bit EPC)", {{"EPC", 'E', 128}, {"User", '3', 512}}},
};

const TagType* FindType(int32_t number)
{
    for (const TagType& t : kTypes)
        if (t.number == number)
            return &t;
    return nullptr;
}

struct Tag;

// A block or an item: its life is its tag's.
struct Part : KRV_RFID_OBJECT {
    Tag* tag = nullptr;
};

struct Block : Part {
    const Bank* bank = nullptr;
    int32_t format = kFormatHex;
    int32_t flags = kFlagRetries;
    int32_t retries = 1;
    std::string source;   // a variable's name, or empty
    std::string fixed;    // the value when there is no source
    bool hasFixed = false;
};

struct Item : Part {
    int32_t number = 0;
    KRV_RFID_VALUE value{}, second{};
    std::string valueText, secondText;
};

struct Tag : KRV_RFID_OBJECT {
    std::atomic<int> refs{1};
    KRV_CONTEXT ctx = 0;
    const TagType* type = nullptr;
    Block blocks[2];
    std::map<int32_t, Item> items;
    KRV_RFID_SINK sink{};
    bool advised = false;
    int32_t inch = 0;
    int32_t pageStarted = 0;
    std::string saved; // the last stored form handed out
};

std::mutex g_rfid;
std::map<KRV_CONTEXT, std::set<Tag*>> g_tags;

} // namespace

namespace zpl_rfid {
std::string StoredForm(const KRV_RFID_OBJECT* tag);
} // namespace zpl_rfid

namespace {

Tag* TagOf(KRV_RFID_OBJECT* self);

void AddRef(KRV_RFID_OBJECT* self) { TagOf(self)->refs++; }

void Release(KRV_RFID_OBJECT* self)
{
    Tag* tag = TagOf(self);
    if (--tag->refs > 0)
        return;
    {
        std::lock_guard lock(g_rfid);
        auto it = g_tags.find(tag->ctx);
        if (it != g_tags.end())
            it->second.erase(tag);
    }
    delete tag;
}

int32_t Capacity(const Block& b)
{
    // Hex digits carry four bits, text characters eight.
    return b.format == kFormatHex ? b.bank->bits / 4 : b.bank->bits / 8;
}

// Why data does not fit a block, or empty when it does.
std::string Misfit(const Block& b, const std::string& data)
{
    if (int32_t(data.size()) > Capacity(b))
        return std::string(b.bank->name) + " bank holds " + std::to_string(Capacity(b)) + " characters";
    if (b.format == kFormatHex) {
        for (char c : data)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return "not hexadecimal";
        // The bank is written in 16-bit words.
        if (data.size() % 4)
            return "not whole 16-bit words";
    } else if (b.format == kFormatDecimal) {
        for (char c : data)
            if (c < '0' || c > '9')
                return "not decimal";
    }
    for (char c : data)
        if (c == '^' || c == '~' || static_cast<unsigned char>(c) < 0x20)
            return "holds a control character";
    return std::string();
}

// The data source's greatest length as the engine describes it ("name;index;length").
int32_t SourceLength(Tag* tag, const std::string& name)
{
    if (!tag->advised || !tag->sink.getDataSourceDesc)
        return -1;
    KRV_RFID_VALUE source{KRV_RFV_TEXT, 0, name.c_str(), nullptr};
    char out[512] = {};
    if (tag->sink.getDataSourceDesc(tag->sink.context, &source, "%s;%d;%d", out, sizeof out) <= 0 || !out[0])
        return -2;
    const char* last = std::strrchr(out, ';');
    return last ? std::atoi(last + 1) : -1;
}

// The engine finds a variable by its name without outer spaces and in any letter case: a source
// spelled otherwise is still that variable when it is renamed or removed.
std::string NameKey(const std::string& name)
{
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    std::string key = name.substr(first, name.find_last_not_of(' ') - first + 1);
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return key;
}

bool SameName(const std::string& a, const std::string& b)
{
    const std::string key = NameKey(a);
    return !key.empty() && key == NameKey(b);
}

int32_t Number(int32_t n, KRV_RFID_VALUE* result)
{
    if (result)
        *result = KRV_RFID_VALUE{KRV_RFV_I4, n, nullptr, nullptr};
    return KRV_RFID_OK;
}

bool ArgText(const KRV_RFID_VALUE* v, std::string& out)
{
    if (v->type == KRV_RFV_TEXT && v->text) {
        out = v->text;
        return true;
    }
    if (v->type == KRV_RFV_I4) {
        out = std::to_string(v->i4);
        return true;
    }
    return v->type == KRV_RFV_EMPTY ? (out.clear(), true) : false;
}

int32_t InvokeBlock(Block& b, int32_t member, int32_t kind, int32_t argc, const KRV_RFID_VALUE* argv,
                    KRV_RFID_VALUE* result)
{
    const bool put = kind == KRV_RFID_PUT && argc == 1;
    switch (member) {
    case 3:
        if (kind == KRV_RFID_GET)
            return Number(Capacity(b), result);
        break;
    case 4:
        if (put && argv[0].type == KRV_RFV_I4) {
            if (argv[0].i4 != kFormatHex && argv[0].i4 != kFormatText && argv[0].i4 != kFormatDecimal)
                return KRV_RFID_BAD_VALUE;
            b.format = argv[0].i4;
            return KRV_RFID_OK;
        }
        break;
    case 5:
        if (kind == KRV_RFID_GET)
            return Number(b.flags, result);
        if (put && argv[0].type == KRV_RFV_I4) {
            b.flags = argv[0].i4;
            return KRV_RFID_OK;
        }
        break;
    case 6:
        if (put) {
            std::string name;
            if (!ArgText(&argv[0], name))
                return KRV_RFID_BAD_VALUE;
            // A source longer than the bank can ever hold is refused now, not label by label.
            if (!name.empty() && SourceLength(b.tag, name) > Capacity(b))
                return KRV_RFID_BAD_VALUE;
            b.source = name;
            b.hasFixed = false;
            return KRV_RFID_OK;
        }
        break;
    case 7:
        if (put) {
            std::string value;
            if (!ArgText(&argv[0], value) || !Misfit(b, value).empty())
                return KRV_RFID_BAD_VALUE;
            b.fixed = value;
            b.hasFixed = !value.empty();
            b.source.clear();
            return KRV_RFID_OK;
        }
        break;
    case 8:
        if (put && argv[0].type == KRV_RFV_I4) {
            if (argv[0].i4 < 0 || argv[0].i4 > 10)
                return KRV_RFID_BAD_VALUE;
            b.retries = argv[0].i4;
            return KRV_RFID_OK;
        }
        break;
    }
    return KRV_RFID_NO_MEMBER;
}

int32_t InvokeItem(Item& item, int32_t member, int32_t kind, int32_t argc, const KRV_RFID_VALUE* argv)
{
    if (kind != KRV_RFID_PUT || argc != 1 || (member != 3 && member != 9))
        return KRV_RFID_NO_MEMBER;
    std::string text;
    if (!ArgText(&argv[0], text))
        return KRV_RFID_BAD_VALUE;
    (member == 3 ? item.valueText : item.secondText) = text;
    KRV_RFID_VALUE& v = member == 3 ? item.value : item.second;
    v = argv[0];
    v.text = nullptr;
    v.object = nullptr;
    return KRV_RFID_OK;
}

int32_t InvokeTag(Tag& tag, int32_t member, int32_t kind, int32_t argc, const KRV_RFID_VALUE* argv,
                  KRV_RFID_VALUE* result)
{
    switch (member) {
    case 2:
        if (kind == KRV_RFID_GET)
            return Number(tag.type->number, result);
        break;
    case 4:
        if (kind == KRV_RFID_GET)
            return Number(2, result);
        break;
    case 5:
    case 8:
        if (kind == KRV_RFID_METHOD && argc == 1 && argv[0].type == KRV_RFV_I4) {
            KRV_RFID_OBJECT* part = nullptr;
            if (member == 5 && argv[0].i4 >= 0 && argv[0].i4 < 2)
                part = &tag.blocks[argv[0].i4];
            // The items the tag knows: 23 and 257.
            if (member == 8 && (argv[0].i4 == 23 || argv[0].i4 == 257))
                part = &tag.items[argv[0].i4];
            if (part) {
                tag.refs++;
                if (result)
                    *result = KRV_RFID_VALUE{KRV_RFV_OBJECT, 0, nullptr, part};
            } else if (result) {
                *result = KRV_RFID_VALUE{KRV_RFV_OBJECT, 0, nullptr, nullptr}; // none
            }
            return KRV_RFID_OK;
        }
        break;
    case 10:
        // The stream arrives as an empty value; mode 1 asks for the stored form.
        if (kind == KRV_RFID_METHOD && argc == 2 && argv[1].type == KRV_RFV_I4) {
            if (argv[1].i4 != 1)
                return KRV_RFID_BAD_VALUE;
            tag.saved = zpl_rfid::StoredForm(&tag);
            if (result)
                *result = KRV_RFID_VALUE{KRV_RFV_BYTES, int32_t(tag.saved.size()), tag.saved.data(), nullptr};
            return KRV_RFID_OK;
        }
        break;
    case 18:
        if (kind == KRV_RFID_METHOD && argc == 2) {
            std::string from, to;
            if (!ArgText(&argv[0], from) || !ArgText(&argv[1], to))
                return KRV_RFID_BAD_VALUE;
            for (Block& b : tag.blocks)
                if (!b.source.empty() && SameName(b.source, from))
                    b.source = to;
            return KRV_RFID_OK;
        }
        break;
    case 20:
        if (kind == KRV_RFID_PUT && argc == 1 && argv[0].type == KRV_RFV_I4) {
            tag.inch = argv[0].i4;
            return KRV_RFID_OK;
        }
        break;
    case 31:
        if (kind == KRV_RFID_METHOD && argc == 1 && argv[0].type == KRV_RFV_I4) {
            tag.pageStarted = argv[0].i4;
            return KRV_RFID_OK;
        }
        break;
    }
    return KRV_RFID_NO_MEMBER;
}

int32_t Invoke(KRV_RFID_OBJECT* self, int32_t member, int32_t kind, int32_t argc, const KRV_RFID_VALUE* argv,
               KRV_RFID_VALUE* result);
int32_t Advise(KRV_RFID_OBJECT* self, const KRV_RFID_SINK* sink);

const KRV_RFID_OBJECT_VTBL kTagVtbl = {sizeof(KRV_RFID_OBJECT_VTBL), AddRef, Release, Invoke, Advise};
const KRV_RFID_OBJECT_VTBL kBlockVtbl = {sizeof(KRV_RFID_OBJECT_VTBL), AddRef, Release, Invoke, Advise};
const KRV_RFID_OBJECT_VTBL kItemVtbl = {sizeof(KRV_RFID_OBJECT_VTBL), AddRef, Release, Invoke, Advise};

Tag* TagOf(KRV_RFID_OBJECT* self)
{
    return self->vtbl == &kTagVtbl ? static_cast<Tag*>(self) : static_cast<Part*>(self)->tag;
}

int32_t Invoke(KRV_RFID_OBJECT* self, int32_t member, int32_t kind, int32_t argc, const KRV_RFID_VALUE* argv,
               KRV_RFID_VALUE* result)
{
    if (!self || argc < 0 || (argc > 0 && !argv))
        return KRV_RFID_BAD_VALUE;
    if (result)
        *result = KRV_RFID_VALUE{};
    if (self->vtbl == &kTagVtbl)
        return InvokeTag(*static_cast<Tag*>(self), member, kind, argc, argv, result);
    if (self->vtbl == &kBlockVtbl)
        return InvokeBlock(*static_cast<Block*>(self), member, kind, argc, argv, result);
    return InvokeItem(*static_cast<Item*>(self), member, kind, argc, argv);
}

int32_t Advise(KRV_RFID_OBJECT* self, const KRV_RFID_SINK* sink)
{
    if (!self || self->vtbl != &kTagVtbl)
        return KRV_RFID_NO_MEMBER;
    Tag* tag = static_cast<Tag*>(self);
    std::lock_guard lock(g_rfid);
    tag->advised = sink != nullptr;
    tag->sink = sink ? *sink : KRV_RFID_SINK{};
    return KRV_RFID_OK;
}

Tag* NewTag(KRV_CONTEXT ctx, const TagType* type)
{
    auto* tag = new Tag;
    tag->vtbl = &kTagVtbl;
    tag->ctx = ctx;
    tag->type = type;
    for (int i = 0; i < 2; ++i) {
        tag->blocks[i].vtbl = &kBlockVtbl;
        tag->blocks[i].tag = tag;
        tag->blocks[i].bank = &type->banks[i];
    }
    for (int32_t n : {23, 257}) {
        Item& item = tag->items[n];
        item.vtbl = &kItemVtbl;
        item.tag = tag;
        item.number = n;
    }
    std::lock_guard lock(g_rfid);
    g_tags[ctx].insert(tag);
    return tag;
}

// The ^RFW command of one block's data. Text holding bytes above 0x7F goes in hexadecimal
// format: a label declares UTF-8 (^CI28), under which the printer would read such bytes in
// ASCII-format data as UTF-8 sequences and write other bytes, or none, to the tag; in hex the tag
// gets exactly the bytes of the data.
std::string WriteCommand(const Block& b, const std::string& data)
{
    bool hex = b.format == kFormatHex;
    std::string field = data;
    size_t bytes = hex ? data.size() / 2 : data.size();
    if (!hex && std::any_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        static const char kDigits[] = "0123456789ABCDEF";
        field.clear();
        for (char c : data) {
            field += kDigits[static_cast<unsigned char>(c) >> 4];
            field += kDigits[static_cast<unsigned char>(c) & 0xF];
        }
        hex = true;
    }
    return std::string("^RFW,") + (hex ? 'H' : 'A') + ",0," + std::to_string(bytes) + "," + b.bank->zplBank + "^FD" +
           field + "^FS";
}

} // namespace

namespace zpl_rfid {

std::string LabelCommands(KRV_CONTEXT ctx, bool& ok)
{
    ok = true;
    std::vector<Tag*> tags;
    {
        std::lock_guard lock(g_rfid);
        auto it = g_tags.find(ctx);
        if (it == g_tags.end())
            return std::string();
        for (Tag* t : it->second)
            if (t->advised) {
                t->refs++;
                tags.push_back(t);
            }
    }
    std::string out;
    for (Tag* tag : tags) {
        std::string writes;
        int32_t retries = 0;
        for (const Block& b : tag->blocks) {
            std::string data = b.fixed;
            if (!b.source.empty()) {
                char value[1024] = {};
                KRV_RFID_VALUE source{KRV_RFV_TEXT, 0, b.source.c_str(), nullptr};
                if (!tag->sink.getDataSourceValue ||
                    !tag->sink.getDataSourceValue(tag->sink.context, &source, value, sizeof value))
                    value[0] = 0;
                data = value;
            } else if (!b.hasFixed) {
                continue;
            }
            if (data.empty())
                continue;
            const std::string why = Misfit(b, data);
            if (!why.empty()) {
                ok = false;
                if (tag->sink.setError) {
                    const std::string detail = std::string(b.bank->name) + ": " + why;
                    KRV_RFID_VALUE d{KRV_RFV_TEXT, 0, detail.c_str(), nullptr};
                    tag->sink.setError(tag->sink.context, 1, &d);
                }
                continue;
            }
            if (b.flags & kFlagRetries)
                retries = std::max(retries, b.retries);
            writes += WriteCommand(b, data);
        }
        if (!writes.empty())
            out += "^RS8" + (retries > 0 ? ",,," + std::to_string(retries) : std::string()) + writes;
        Release(tag);
    }
    return out;
}

// ---- the stored form of a tag, as the label file keeps it:
//   "ZRT1", type, units (32-bit little-endian);
//   items 23 and 257, each its value then its second value: a kind byte (0 none, 3 a number
//   followed by 32 bits, 8 a text followed by a 16-bit length and its bytes);
//   the two blocks, each: format, flag word, retries (32 bits each), then a byte 0 (no data),
//   1 (a data source) or 2 (a fixed value), the last two followed by a 16-bit length and the
//   bytes.
// One tag has exactly one stored form: a reader that takes bytes writes the same bytes back.

namespace {

constexpr char kMagic[4] = {'Z', 'R', 'T', '1'};
constexpr size_t kMostText = 1024;
constexpr int32_t kItemNumbers[2] = {23, 257};

void PutI32(std::string& out, int32_t v)
{
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        out += char((u >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, const std::string& text)
{
    out += char(text.size() & 0xFF);
    out += char((text.size() >> 8) & 0xFF);
    out += text;
}

void PutValue(std::string& out, const KRV_RFID_VALUE& v, const std::string& text)
{
    if (v.type == KRV_RFV_I4) {
        out += char(KRV_RFV_I4);
        PutI32(out, v.i4);
    } else if (v.type == KRV_RFV_TEXT) {
        out += char(KRV_RFV_TEXT);
        PutText(out, text);
    } else {
        out += char(KRV_RFV_EMPTY);
    }
}

// Reads the stored form front to back; any byte out of place fails it.
class Reader {
public:
    Reader(const char* data, size_t size) : m_data(data), m_size(size) {}
    bool I32(int32_t& v)
    {
        if (m_size - m_at < 4)
            return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= uint32_t(static_cast<unsigned char>(m_data[m_at + i])) << (8 * i);
        m_at += 4;
        v = int32_t(u);
        return true;
    }
    bool Byte(int& v)
    {
        if (m_at >= m_size)
            return false;
        v = static_cast<unsigned char>(m_data[m_at++]);
        return true;
    }
    // A text of 1 .. kMostText bytes without NUL (what a put can have given).
    bool Text(std::string& out, bool allowEmpty)
    {
        int lo = 0, hi = 0;
        if (!Byte(lo) || !Byte(hi))
            return false;
        const size_t n = size_t(lo) | size_t(hi) << 8;
        if (n > kMostText || (n == 0 && !allowEmpty) || m_size - m_at < n)
            return false;
        out.assign(m_data + m_at, n);
        m_at += n;
        return out.find('\0') == std::string::npos;
    }
    bool Magic()
    {
        if (m_size < sizeof kMagic || std::memcmp(m_data, kMagic, sizeof kMagic) != 0)
            return false;
        m_at = sizeof kMagic;
        return true;
    }
    bool AtEnd() const { return m_at == m_size; }

private:
    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

bool ReadValue(Reader& r, KRV_RFID_VALUE& v, std::string& text)
{
    int kind = 0;
    if (!r.Byte(kind))
        return false;
    v = KRV_RFID_VALUE{};
    text.clear();
    switch (kind) {
    case KRV_RFV_EMPTY: return true;
    case KRV_RFV_I4:
        v.type = KRV_RFV_I4;
        if (!r.I32(v.i4))
            return false;
        text = std::to_string(v.i4);
        return true;
    case KRV_RFV_TEXT:
        v.type = KRV_RFV_TEXT;
        // A text value may be empty: a put of an empty text is one.
        return r.Text(text, true);
    default: return false;
    }
}

Tag* ReadTag(KRV_CONTEXT ctx, const char* data, size_t size)
{
    Reader r(data, size);
    int32_t number = 0, inch = 0;
    if (!r.Magic() || !r.I32(number) || !r.I32(inch))
        return nullptr;
    const TagType* type = FindType(number);
    if (!type)
        return nullptr;
    // Read into a tag of no printer first: only a whole stored form becomes a printer's tag.
    std::unique_ptr<Tag> tag(new Tag);
    tag->type = type;
    tag->inch = inch;
    for (int32_t n : kItemNumbers) {
        Item& item = tag->items[n];
        item.number = n;
        if (!ReadValue(r, item.value, item.valueText) || !ReadValue(r, item.second, item.secondText))
            return nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        Block& b = tag->blocks[i];
        int mode = 0;
        if (!r.I32(b.format) || !r.I32(b.flags) || !r.I32(b.retries) || !r.Byte(mode))
            return nullptr;
        if ((b.format != kFormatHex && b.format != kFormatText && b.format != kFormatDecimal) || b.retries < 0 ||
            b.retries > 10)
            return nullptr;
        if (mode == 1) {
            if (!r.Text(b.source, false))
                return nullptr;
        } else if (mode == 2) {
            if (!r.Text(b.fixed, false))
                return nullptr;
            b.hasFixed = true;
        } else if (mode != 0) {
            return nullptr;
        }
    }
    if (!r.AtEnd())
        return nullptr;
    Tag* made = NewTag(ctx, type);
    made->inch = tag->inch;
    for (int32_t n : kItemNumbers) {
        Item& to = made->items[n];
        const Item& from = tag->items[n];
        to.value = from.value;
        to.valueText = from.valueText;
        to.second = from.second;
        to.secondText = from.secondText;
    }
    for (int i = 0; i < 2; ++i) {
        Block& to = made->blocks[i];
        const Block& from = tag->blocks[i];
        to.format = from.format;
        to.flags = from.flags;
        to.retries = from.retries;
        to.source = from.source;
        to.fixed = from.fixed;
        to.hasFixed = from.hasFixed;
    }
    return made;
}

} // namespace

std::string StoredForm(const KRV_RFID_OBJECT* object)
{
    const Tag* tag = static_cast<const Tag*>(object);
    std::string out(kMagic, sizeof kMagic);
    PutI32(out, tag->type->number);
    PutI32(out, tag->inch);
    for (int32_t n : kItemNumbers) {
        auto it = tag->items.find(n);
        static const Item kNone{};
        const Item& item = it != tag->items.end() ? it->second : kNone;
        PutValue(out, item.value, item.valueText.substr(0, kMostText));
        PutValue(out, item.second, item.secondText.substr(0, kMostText));
    }
    for (const Block& b : tag->blocks) {
        PutI32(out, b.format);
        PutI32(out, b.flags);
        PutI32(out, b.retries);
        // Texts never hold a NUL (they came in as C strings); longer ones than a put takes
        // cannot be stored and leave the block without data.
        if (!b.source.empty() && b.source.size() <= kMostText) {
            out += char(1);
            PutText(out, b.source);
        } else if (b.source.empty() && b.hasFixed && !b.fixed.empty() && b.fixed.size() <= kMostText) {
            out += char(2);
            PutText(out, b.fixed);
        } else {
            out += char(0);
        }
    }
    return out;
}

KRV_RFID_OBJECT* TagFromStoredForm(KRV_CONTEXT ctx, const char* data, size_t size)
{
    return data ? ReadTag(ctx, data, size) : nullptr;
}

bool CheckBeforeJob(KRV_CONTEXT ctx)
{
    std::vector<Tag*> tags;
    {
        std::lock_guard lock(g_rfid);
        auto it = g_tags.find(ctx);
        if (it == g_tags.end())
            return true;
        for (Tag* t : it->second)
            if (t->advised) {
                t->refs++;
                tags.push_back(t);
            }
    }
    bool ok = true;
    for (Tag* tag : tags) {
        for (const Block& b : tag->blocks) {
            std::string why;
            if (!b.source.empty()) {
                // The source's greatest length, as the engine describes it now (it may have
                // grown since the source was given).
                const int32_t length = SourceLength(tag, b.source);
                if (length > Capacity(b))
                    why = "data source " + b.source + " holds up to " + std::to_string(length) +
                          " characters, the " + b.bank->name + " bank " + std::to_string(Capacity(b));
            } else if (b.hasFixed) {
                why = Misfit(b, b.fixed);
            }
            if (why.empty())
                continue;
            ok = false;
            if (tag->sink.setError) {
                const std::string detail = std::string(b.bank->name) + ": " + why;
                KRV_RFID_VALUE d{KRV_RFV_TEXT, 0, detail.c_str(), nullptr};
                tag->sink.setError(tag->sink.context, 2, &d);
            }
        }
        Release(tag);
    }
    return ok;
}

void ForgetPrinter(KRV_CONTEXT ctx)
{
    std::lock_guard lock(g_rfid);
    auto it = g_tags.find(ctx);
    if (it == g_tags.end())
        return;
    for (Tag* t : it->second)
        t->advised = false;
    g_tags.erase(it);
}

} // namespace zpl_rfid

extern "C" {

int32_t D_RFIDGetNames(KRV_CONTEXT, char* names, int32_t size)
{
    std::string list;
    for (const TagType& t : kTypes)
        list += std::string(list.empty() ? "" : ";") + t.name + "=" + std::to_string(t.number);
    if (names && size > 0)
        std::snprintf(names, size_t(size), "%s", list.c_str());
    return int32_t(list.size());
}

KRV_RFID_OBJECT* D_RFIDGetObject(KRV_CONTEXT ctx, const KRV_RFID_VALUE* tag)
{
    if (tag && tag->type == KRV_RFV_BYTES)
        return tag->i4 >= 0 ? zpl_rfid::TagFromStoredForm(ctx, tag->text, size_t(tag->i4)) : nullptr;
    if (!tag || tag->type != KRV_RFV_I4)
        return nullptr;
    const TagType* type = FindType(tag->i4);
    return type ? NewTag(ctx, type) : nullptr;
}

int32_t D_RFIDUpdateInterface(KRV_CONTEXT, intptr_t, intptr_t) { return 0; }

} // extern "C"
