/*
 * Turns the body of a scan request into an EsclScanSettings value, or into an error text with no
 * settings. readScanSettings first refuses oversized bodies and document type declarations by
 * looking at the raw bytes, then lets libxml2 build a tree and walks the root's children once.
 * Helpers read one element each as text, number or boolean, and an empty optional from them ends
 * the walk with an error. Elements it does not know are skipped, and whether a value makes sense
 * for the scanner is not judged here.
 */
#include "share/EsclScanSettings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace rq::share {
namespace {

// A value longer than this is not one a client sends.
constexpr size_t kMaxValueBytes = 256;

// Lets unique_ptr release the tree on every early return. The tree is owned apart from the parser
// context, so each needs its own deleter.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Compares the local name alone: libxml2 keeps the namespace prefix out of node->name, so
// "scan:Intent" and "pwg:Intent" both match "Intent". Text and comment nodes do not match, so
// callers may pass any sibling.
bool named(const xmlNode* node, const char* localName) {
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

// The element's text, trimmed; none when it holds anything but text or is too long.
std::optional<std::string> textOf(const xmlNode* node) {
    std::string text;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_COMMENT_NODE)
            continue;
        // A child element or an entity reference makes the whole value unreadable, rather than
        // being dropped from the middle of it.
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE)
            return std::nullopt;
        if (child->content != nullptr)
            text += reinterpret_cast<const char*>(child->content);
        // Checked after each piece and before trimming, so padding counts too: 251 spaces and
        // "Feeder" make 257 bytes and are refused.
        if (text.size() > kMaxValueBytes)
            return std::nullopt;
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    // An empty or blank element gives an empty string, which callers can tell from the empty
    // optional that means unreadable content.
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads an unsigned decimal; a sign, a point or an inner space gives none. The limit of nine
// digits, leading zeros included, keeps the sum far inside int64_t. "2550" builds up as 2, 25,
// 255, 2550.
std::optional<int64_t> numberOf(const xmlNode* node) {
    const std::optional<std::string> text = textOf(node);
    if (!text || text->empty() || text->size() > 9)
        return std::nullopt;
    int64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Accepts the four XML Schema spellings of a boolean, in lower case. Anything else gives none, so
// the caller can refuse it instead of taking it for false.
std::optional<bool> booleanOf(const xmlNode* node) {
    const std::optional<std::string> text = textOf(node);
    if (!text)
        return std::nullopt;
    if (*text == "true" || *text == "1")
        return true;
    if (*text == "false" || *text == "0")
        return false;
    return std::nullopt;
}

// Anything an entity could hide behind is refused outright.
bool holdsEntities(const xmlNode* node) {
    // Walks the siblings in a loop and goes down into children by recursion, so one call on the
    // document's first node covers the whole tree.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ENTITY_REF_NODE || node->type == XML_ENTITY_NODE || node->type == XML_ENTITY_DECL ||
            node->type == XML_DTD_NODE)
            return true;
        if (holdsEntities(node->children))
            return true;
    }
    return false;
}

// Fills `out` from the region's children. A missing field keeps its zero, a repeated one takes the
// last value, and an unknown one is skipped. On false, `error` is set and `out` may be half
// filled.
bool readRegion(const xmlNode* region, EsclScanRegion& out, std::string& error) {
    for (const xmlNode* field = region->children; field != nullptr; field = field->next) {
        if (field->type != XML_ELEMENT_NODE)
            continue;
        if (named(field, "ContentRegionUnits")) {
            const auto text = textOf(field);
            if (!text) {
                error = "ContentRegionUnits is not text";
                return false;
            }
            out.units = *text;
            continue;
        }
        // Picks the member to fill by element name, so the four numbers share one parse and one
        // error message.
        int64_t* target = named(field, "XOffset")   ? &out.x
                          : named(field, "YOffset") ? &out.y
                          : named(field, "Width")   ? &out.width
                          : named(field, "Height")  ? &out.height
                                                    : nullptr;
        if (target == nullptr)
            continue;
        const auto value = numberOf(field);
        if (!value) {
            error = std::string("ScanRegion ") + reinterpret_cast<const char*>(field->name) + " is not a number";
            return false;
        }
        *target = *value;
    }
    return true;
}

} // namespace

// Each refusal returns with `error` set and `settings` still empty; the settings are stored at the
// very end, so a caller cannot receive a partly read document.
ScanSettingsReading readScanSettings(std::string_view body) {
    ScanSettingsReading reading;
    if (body.size() > kMaxScanSettingsBytes) {
        reading.error = "the document is too large";
        return reading;
    }
    // A document type declaration is where DTDs and entities come from: none is accepted, so
    // nothing can be declared, loaded or expanded.
    if (body.find("<!DOCTYPE") != std::string_view::npos || body.find("<!ENTITY") != std::string_view::npos) {
        reading.error = "document type declarations are not accepted";
        return reading;
    }
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        reading.error = "out of memory";
        return reading;
    }
    // No network, no DTD loading or defaulting, no entity substitution (XML_PARSE_NOENT stays off),
    // no messages on stderr.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // The size check above also keeps the cast to int from losing anything: the length is at most
    // 65536 here.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), body.data(), int(body.size()), "ScanSettings.xml", nullptr, options));
    if (!doc || !ctxt->wellFormed) {
        reading.error = "the document is not well-formed XML";
        return reading;
    }
    // Second check, on the parsed tree: the search above looks at raw bytes and would miss a
    // declaration in an encoding such as UTF-16, where the letters are not adjacent bytes.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr || holdsEntities(doc->children)) {
        reading.error = "document type declarations are not accepted";
        return reading;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !named(root, "ScanSettings")) {
        reading.error = "the document is not ScanSettings";
        return reading;
    }

    EsclScanSettings settings;
    // Both format elements may be present in either order, so they are held apart until the walk
    // is over.
    std::optional<std::string> format;
    std::optional<std::string> formatExt;
    for (const xmlNode* field = root->children; field != nullptr; field = field->next) {
        if (field->type != XML_ELEMENT_NODE)
            continue;
        const char* name = reinterpret_cast<const char*>(field->name);
        if (named(field, "ScanRegions")) {
            for (const xmlNode* region = field->children; region != nullptr; region = region->next) {
                if (!named(region, "ScanRegion"))
                    continue;
                // Counts each region but keeps the first, so a later check can see that more than
                // one was asked for. Later regions are still parsed, and a bad number in one
                // refuses the document.
                ++settings.regionCount;
                EsclScanRegion read;
                if (!readRegion(region, read, reading.error))
                    return reading;
                if (!settings.region)
                    settings.region = read;
            }
            continue;
        }
        // Maps the plain text elements to their destination, so they share one read and one error;
        // null means the element is of another kind.
        std::optional<std::string>* text = named(field, "Version")             ? &settings.version
                                           : named(field, "Intent")            ? &settings.intent
                                           : named(field, "InputSource")       ? &settings.inputSource
                                           : named(field, "ColorMode")         ? &settings.colorMode
                                           : named(field, "DocumentFormat")    ? &format
                                           : named(field, "DocumentFormatExt") ? &formatExt
                                                                               : nullptr;
        if (text != nullptr) {
            *text = textOf(field);
            if (!*text) {
                reading.error = std::string(name) + " is not text";
                return reading;
            }
            continue;
        }
        if (named(field, "XResolution") || named(field, "YResolution")) {
            const auto value = numberOf(field);
            if (!value) {
                reading.error = std::string(name) + " is not a number";
                return reading;
            }
            (named(field, "XResolution") ? settings.xResolution : settings.yResolution) = value;
            continue;
        }
        if (named(field, "Duplex")) {
            settings.duplex = booleanOf(field);
            if (!settings.duplex) {
                reading.error = "Duplex is neither true nor false";
                return reading;
            }
            continue;
        }
        // Brightness, ColorSpace, CompressionFactor and the like: this scanner has no such knobs.
    }
    // DocumentFormatExt wins wherever it stood in the document, even when its text is empty.
    settings.documentFormat = formatExt ? formatExt : format;
    reading.settings = std::move(settings);
    return reading;
}

} // namespace rq::share
