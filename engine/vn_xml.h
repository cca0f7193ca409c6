// The program's own small XML dialect: a tree of elements (tag, text, children,
// attributes), written as indented text and read back by a lenient reader.
// Only attribute values are escaped; element text is kept byte for byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Tvn_xml_attribute {
    std::string KEY;
    std::string VALUE;
};

// One element. A comment is a childless node whose TAG is its whole text between
// "<" and ">" ("!-- ... --"). A node owns its children; freeing a node frees its
// subtree without recursion, so trees of any depth are safe.
class Tvn_xml_node {
public:
    std::string TAG;
    // Every character between start and end tag that is not part of a child.
    std::string DATA;
    // Children and comments in document order; never holds a null entry when
    // filled through addChild.
    std::vector<std::unique_ptr<Tvn_xml_node>> CHILD;
    // Attributes in document order; keys may repeat.
    std::vector<Tvn_xml_attribute> ATT;

    Tvn_xml_node() = default;
    Tvn_xml_node(std::string tag, std::string data);
    ~Tvn_xml_node();
    Tvn_xml_node(const Tvn_xml_node&) = delete;
    Tvn_xml_node& operator=(const Tvn_xml_node&) = delete;
    Tvn_xml_node(Tvn_xml_node&&) noexcept = default;
    Tvn_xml_node& operator=(Tvn_xml_node&&) noexcept = default;

    // Appends an attribute (even when the key exists); returns this node for chaining.
    Tvn_xml_node& addAtt(std::string key, std::string value);
    // Takes node as the last child unless it is null; returns the node (or null).
    // Writers pass a child writer's result directly, which may be null.
    Tvn_xml_node* addChild(std::unique_ptr<Tvn_xml_node> node);
    // VALUE of the first attribute whose KEY equals key (exact bytes), else defaultValue.
    std::string getAtt(std::string_view key, std::string_view defaultValue = {}) const;
    // The first child whose TAG equals tag, else null.
    Tvn_xml_node* getChild(std::string_view tag);
    const Tvn_xml_node* getChild(std::string_view tag) const;
};

// A document: ROOT is null until a tree is built or loaded.
class Tvn_xml {
public:
    std::unique_ptr<Tvn_xml_node> ROOT;
    // Set by loadFromFile when the file ended inside its root element.
    bool ENDEDEARLY = false;

    // The declaration line, header unchanged, then the tree from ROOT with two
    // blanks of indent per level and CR LF line ends.
    std::string getData(std::string_view header) const;
    // Creates or overwrites filName with the text of getData(header); raises
    // EInOutError when the file cannot be created or written.
    void saveToFile(const std::string& filName, std::string_view header) const;
    // Reads filName and sets ROOT to its root element (an empty node when the file
    // holds none); a UTF-8 byte-order mark in front is passed over. Never reports syntax errors: a truncated
    // file gives the elements read so far (and sets ENDEDEARLY). Raises EInOutError when the file cannot be
    // opened or read; ROOT is then left as it was.
    void loadFromFile(const std::string& filName);
    // Debug dump of the tree to the log at level 1.
    void dumpToLog() const;
};

namespace vn_utils {

// A new node with that TAG and DATA and no children or attributes.
std::unique_ptr<Tvn_xml_node> newXmlNode(std::string tag, std::string data = {});

// Attribute escaping: '"' "&quot;", LF "&#010;", CR "&#013;", '<' "&lt;", '>' "&gt;",
// '&' "&amp;". decodeAtt undoes these; an '&' that starts none of them is kept.
std::string encodeAtt(std::string_view s);
std::string decodeAtt(std::string_view s);

} // namespace vn_utils
