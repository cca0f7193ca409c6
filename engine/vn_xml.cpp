/*
 * Reads and writes the song's XML trees of Tvn_xml_node, each holding a tag, attributes, text data
 * and owned children. Writing walks the tree with an explicit stack and emits indented lines
 * ending in CRLF, with attribute values escaped. getData runs the same writer twice, first to
 * measure with LengthSink and then to build with TextSink, while saveToFile streams through
 * FileSink into a TsavingFile and then commits it. Reading is done by XmlReader, a byte-level
 * state machine over 64 KiB blocks. It skips the declaration, builds nodes on a heap stack, and at
 * end of file returns whatever elements are still open, reporting that through ENDEDEARLY. Node
 * destruction and the log dump are iterative as well, so no walk recurses.
 */
#include "vn_xml.h"

#include "vn_errors.h"
#include "vn_path.h"
#include "vn_savefile.h"
#include "vn_utils.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header passed to getData or saveToFile is appended right after this line's CRLF, verbatim
// and with nothing added.
constexpr std::string_view DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr std::string_view LINE_END = "\r\n";
// Size of each ::read call made by XmlReader, and of the buffer it allocates once per reader.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;
// Recognised and skipped only when it starts the first block read.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// A table that marks the given characters.
constexpr std::array<bool, 256> characterTable(std::string_view characters) {
    // Value-initialised, so every unmarked byte is false. Indexing goes through unsigned char so
    // that bytes above 127 do not become negative indices.
    std::array<bool, 256> table{};
    for (char c : characters)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

// ---- Files -------------------------------------------------------------------

[[noreturn]] void raiseIoError(int error, const std::string& path, std::uint16_t fallback) {
    // Maps errno and the path to a code, falling back to the caller's code. The read path passes
    // 100 and the open path passes 5.
    std::uint16_t code = vn_utils::ioErrorCode(error, path, fallback);
    throw EInOutError(code, vn_utils::ioErrorText(code));
}

class FileHandle {
public:
    // Takes ownership of the descriptor. A negative value, as returned by a failed open, is kept
    // but never closed.
    explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
    ~FileHandle() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return descriptor_; }
    // Closes now and returns close's result (0 on success).
    int close() {
        // Setting -1 afterwards keeps the destructor from closing the same descriptor a second
        // time.
        int result = ::close(descriptor_);
        descriptor_ = -1;
        return result;
    }

private:
    int descriptor_;
};

// ---- Attribute escaping ------------------------------------------------------

std::string_view escapeOf(char c) {
    // Gives the entity for each of the six characters marked in NEEDS_ESCAPE and an empty view
    // otherwise. Line feed and carriage return become numeric references so that they survive
    // inside attribute values, and decodeAtt reverses exactly these six.
    switch (c) {
    case '"':
        return "&quot;";
    case '\n':
        return "&#010;";
    case '\r':
        return "&#013;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '&':
        return "&amp;";
    default:
        return {};
    }
}

// Must mark exactly the characters escapeOf handles: any other marked character would be replaced
// by escapeOf's empty view and vanish from the output.
constexpr std::array<bool, 256> NEEDS_ESCAPE = characterTable("\"\n\r<>&");

// Copies runs of plain characters in single appends. For example, "a<b" appends "a", then "&lt;",
// then the tail "b" after the loop, giving "a&lt;b".
void appendEscaped(std::string& out, std::string_view s) {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!NEEDS_ESCAPE[static_cast<unsigned char>(s[i])])
            continue;
        out.append(s.data() + runStart, i - runStart);
        out.append(escapeOf(s[i]));
        runStart = i + 1;
    }
    // The run after the last escaped character, or the whole string when nothing needed escaping.
    out.append(s.data() + runStart, s.size() - runStart);
}

// ---- Writer ------------------------------------------------------------------

std::size_t encodedLength(std::string_view s) {
    // Each escaped character adds its entity's length minus the one character it replaces. For
    // example, a"b gives 3 + (6 - 1) = 8, the length of "a&quot;b".
    std::size_t length = s.size();
    for (char c : s)
        if (NEEDS_ESCAPE[static_cast<unsigned char>(c)])
            length += escapeOf(c).size() - 1;
    return length;
}

// Measures the text, so that it can be built in one allocation.
struct LengthSink {
    std::size_t length = 0;
    void append(std::string_view s) { length += s.size(); }
    void append(char) { ++length; }
    void appendBlanks(std::size_t count) { length += count; }
    void appendEncoded(std::string_view s) { length += encodedLength(s); }
    void nodeDone() {}
};

struct TextSink {
    std::string text;
    void append(std::string_view s) { text.append(s); }
    void append(char c) { text += c; }
    void appendBlanks(std::size_t count) { text.append(count, ' '); }
    void appendEncoded(std::string_view s) { appendEscaped(text, s); }
    void nodeDone() {}
};

// Writes the text to a file in pieces, so that a large document is never held whole.
struct FileSink : TextSink {
    // The reserve adds 4096 bytes of headroom for the node that pushes the text past the
    // threshold. A longer node still makes the string grow.
    static constexpr std::size_t FLUSH_SIZE = 256 * 1024;
    TsavingFile& file;

    explicit FileSink(TsavingFile& file) : file(file) { text.reserve(FLUSH_SIZE + 4096); }
    // Called after every start tag and every end tag, so a flush only ever falls between whole
    // nodes.
    void nodeDone() {
        if (text.size() >= FLUSH_SIZE)
            flush();
    }
    // Must run once more after writeDocument, as saveToFile does; otherwise the last piece below
    // the threshold never reaches the file.
    void flush() {
        file.write(text.data(), text.size());
        text.clear();
    }
};

// The start of a node's text; pushes the node onto open when its children follow.
template <typename Sink>
void writeNodeStart(Sink& out, const Tvn_xml_node& node, std::size_t level,
                    std::vector<std::pair<const Tvn_xml_node*, std::size_t>>& open) {
    // Two blanks per depth level, where level is the size of the open stack at the time of the
    // call.
    out.appendBlanks(2 * level);
    out.append('<');
    out.append(node.TAG);
    for (const Tvn_xml_attribute& attribute : node.ATT) {
        out.append(' ');
        out.append(attribute.KEY);
        out.append("=\"");
        out.appendEncoded(attribute.VALUE);
        out.append('"');
    }
    // A node with children opens here and is closed later by writeDocument, and its DATA is not
    // written. Otherwise DATA goes out on one line as is, without escaping.
    if (!node.CHILD.empty()) {
        out.append('>');
        out.append(LINE_END);
        open.emplace_back(&node, 0);
    } else if (!node.DATA.empty()) {
        out.append('>');
        out.append(node.DATA);
        out.append("</");
        out.append(node.TAG);
        out.append('>');
        out.append(LINE_END);
    } else if (node.TAG.starts_with("!--")) {
        out.append('>');
        out.append(LINE_END);
    } else {
        out.append(" />");
        out.append(LINE_END);
    }
    out.nodeDone();
}

// The declaration, header and the node text of root and its subtree, with an
// explicit stack of open nodes.
template <typename Sink>
void writeDocument(Sink& out, const Tvn_xml_node* root, std::string_view header) {
    out.append(DECLARATION);
    out.append(header);
    if (!root)
        return;
    // Each entry pairs a node whose end tag is still due with the index of its next child.
    std::vector<std::pair<const Tvn_xml_node*, std::size_t>> open; // node, next child
    writeNodeStart(out, *root, 0, open);
    while (!open.empty()) {
        // next is advanced before writeNodeStart can push onto open. That push may reallocate the
        // vector and invalidate this reference, which is why the loop continues without touching
        // it again.
        auto& [node, next] = open.back();
        if (next < node->CHILD.size()) {
            const Tvn_xml_node* child = node->CHILD[next++].get();
            // Null children are skipped. A child's depth is open.size(), one more than its
            // parent's.
            if (child)
                writeNodeStart(out, *child, open.size(), open);
            continue;
        }
        // open.size() - 1 is the closing node's own depth, so the root's end tag gets no indent.
        out.appendBlanks(2 * (open.size() - 1));
        out.append("</");
        out.append(node->TAG);
        out.append('>');
        out.append(LINE_END);
        out.nodeDone();
        open.pop_back();
    }
}

// ---- Reader ------------------------------------------------------------------

void decodeInPlace(std::string& value) {
    // decodeAtt is only called when there is an '&', which saves a copy of plain values.
    if (value.find('&') != std::string::npos)
        value = vn_utils::decodeAtt(value);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that end a run of a tag name, a key and an unquoted value.
constexpr std::array<bool, 256> TAG_NAME_STOPS = characterTable(">/ \t\n\r");
// Keys stop only at ' ', not at tabs or line ends; readTagCharacter likewise drops only ' ' from a
// key.
constexpr std::array<bool, 256> KEY_STOPS = characterTable(">/= ");
// The '"' stop sends the opening quote of a value to readTagCharacter, which sets inQuote_.
constexpr std::array<bool, 256> VALUE_STOPS = characterTable(">/\" \t\n\r");

// Builds the tree of one file. Open elements are kept on a heap stack: the one on
// top is being read, the ones below wait in content state for it to end.
class XmlReader {
public:
    // path_ is held by reference, so the path string must outlive the reader, as loadFromFile's
    // local copy does.
    XmlReader(int descriptor, const std::string& path)
        : descriptor_(descriptor), path_(path), buffer_(new char[BLOCK_SIZE]) {}

    // An empty file makes skipToRootStart return at once; the node opened next then gets no bytes,
    // the loop finds end of file and closeAllAtEnd returns it as a root with an empty TAG and
    // endedEarly set. Bytes after the root's end are never read.
    std::unique_ptr<Tvn_xml_node> read() {
        skipToRootStart();
        openElement();
        while (!open_.empty()) {
            if (pos_ == end_ && !fill()) {
                endedEarly_ = true;
                closeAllAtEnd();
                break;
            }
            readSome();
        }
        return std::move(root_);
    }

    // Whether the file ended inside an element.
    bool endedEarly() const { return endedEarly_; }

private:
    // Content reads text between tags, and EmptyEnd follows a '/' and waits for '>'.
    enum State { Content = 0, TagName = 1, BetweenAttributes = 2, Key = 3, Value = 4, EmptyEnd = 8 };

    // Reads the next block; false at end of file.
    bool fill() {
        // Retries reads interrupted by a signal and raises EInOutError on other errors. pos_ and
        // end_ are reset even at end of file, leaving both 0.
        for (;;) {
            ssize_t got = ::read(descriptor_, buffer_.get(), BLOCK_SIZE);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                raiseIoError(errno, path_, 100);
            pos_ = 0;
            end_ = static_cast<std::size_t>(got);
            return got > 0;
        }
    }

    bool nextByte(char& c) {
        if (pos_ == end_ && !fill())
            return false;
        c = buffer_[pos_++];
        return true;
    }

    // Passes a UTF-8 byte-order mark, the first character that is not '>'
    // (normally the declaration's '<') and everything up to and including the
    // next '<'.
    void skipToRootStart() {
        // For "<?xml ...?>\r\n<song>", the do loop consumes the declaration's '<' and the memchr
        // loop stops just past the '<' of "<song>". read then starts in TagName at 's'.
        if (!fill())
            return;
        if (end_ >= BYTE_ORDER_MARK.size() &&
            std::string_view(buffer_.get(), BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK)
            pos_ = BYTE_ORDER_MARK.size();
        char c = 0;
        do {
            if (!nextByte(c))
                return;
        } while (c == '>');
        for (;;) {
            if (pos_ == end_ && !fill())
                return;
            // Whole blocks without a '<' are dropped unread.
            const char* start = buffer_.get() + pos_;
            const void* found = std::memchr(start, '<', end_ - pos_);
            if (found) {
                pos_ += static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1;
                return;
            }
            pos_ = end_;
        }
    }

    // A '<' has been read: a new element starts.
    void openElement() {
        // The '<' has already been consumed by the caller, so the new element starts reading its
        // tag name.
        open_.push_back(std::make_unique<Tvn_xml_node>());
        state_ = TagName;
        inQuote_ = false;
        inComment_ = false;
    }

    // The element on top is complete: hand it to its parent. An end tag (empty
    // TAG, no children) is dropped and completes its parent in turn.
    void closeElement() {
        // For an end tag such as "</a>", the node left is empty and is dropped, and the next pass
        // pops the element it ends and hands that to its own parent. The end tag's name is not
        // compared with the element's TAG.
        for (;;) {
            std::unique_ptr<Tvn_xml_node> node = std::move(open_.back());
            open_.pop_back();
            if (open_.empty()) {
                root_ = std::move(node);
                return;
            }
            if (node->TAG.empty() && node->CHILD.empty())
                continue;
            open_.back()->CHILD.push_back(std::move(node));
            // The parent resumes reading text after its child.
            state_ = Content;
            inQuote_ = false;
            inComment_ = false;
            return;
        }
    }

    // End of file: every open element is returned with what it holds.
    void closeAllAtEnd() {
        // Like closeElement, except that dropping an empty end-tag node closes nothing further.
        // The last node popped becomes the root.
        while (!open_.empty()) {
            std::unique_ptr<Tvn_xml_node> node = std::move(open_.back());
            open_.pop_back();
            if (open_.empty())
                root_ = std::move(node);
            else if (!node->TAG.empty() || !node->CHILD.empty())
                open_.back()->CHILD.push_back(std::move(node));
        }
    }

    // Consumes at least one byte of the current block.
    void readSome() {
        // node refers to the top element. Every branch below returns right after openElement or
        // closeElement, so it is never used after the stack has changed.
        Tvn_xml_node& node = *open_.back();
        const char* start = buffer_.get() + pos_;
        const std::size_t available = end_ - pos_;

        // The comment text is kept in TAG. For "<!-- a > b -->", TAG grows from "!--" to "!-- a >"
        // and then to "!-- a > b -->", at which point the '>' is removed.
        if (inComment_) {
            // Appended up to the next '>', until TAG ends with "-->".
            const void* found = std::memchr(start, '>', available);
            std::size_t length =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1 : available;
            node.TAG.append(start, length);
            pos_ += length;
            if (found && node.TAG.ends_with("-->")) {
                node.TAG.pop_back();
                closeElement();
            }
            return;
        }
        // Text up to the next '<' becomes DATA, undecoded, and may span blocks. Reading "<a>\r\n
        // <b />\r\n</a>" leaves a with DATA "\r\n  \r\n" and child b.
        if (state_ == Content) {
            const void* found = std::memchr(start, '<', available);
            if (!found) {
                node.DATA.append(start, available);
                pos_ = end_;
                return;
            }
            std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            node.DATA.append(start, length);
            pos_ += length + 1;
            openElement();
            return;
        }
        // A quoted value may span blocks, and it is decoded only once its closing quote is found.
        if (state_ == Value && inQuote_) {
            const void* found = std::memchr(start, '"', available);
            std::string& value = node.ATT.back().VALUE;
            if (!found) {
                value.append(start, available);
                pos_ = end_;
                return;
            }
            std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            value.append(start, length);
            pos_ += length + 1;
            decodeInPlace(value);
            state_ = BetweenAttributes;
            return;
        }
        // Everything up to '>' is skipped; for an end tag this includes its name, such as the "b"
        // of "</b>".
        if (state_ == EmptyEnd) {
            const void* found = std::memchr(start, '>', available);
            if (!found) {
                pos_ = end_;
                return;
            }
            pos_ += static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1;
            closeElement();
            return;
        }
        // Runs of ordinary characters of names, keys and unquoted values at once;
        // a tag name goes by single characters until it is too long to become "!--".
        std::string* target = nullptr;
        const std::array<bool, 256>* stops = nullptr;
        if (state_ == TagName && node.TAG.size() >= 3) {
            target = &node.TAG;
            stops = &TAG_NAME_STOPS;
        } else if (state_ == Key) {
            target = &node.ATT.back().KEY;
            stops = &KEY_STOPS;
        } else if (state_ == Value) {
            target = &node.ATT.back().VALUE;
            stops = &VALUE_STOPS;
        }
        // When the first byte is a stop, the run is empty and readTagCharacter consumes exactly
        // that one byte, so every call advances pos_.
        if (target) {
            std::size_t length = 0;
            while (length < available && !(*stops)[static_cast<unsigned char>(start[length])])
                ++length;
            if (length > 0) {
                target->append(start, length);
                pos_ += length;
                return;
            }
        }
        readTagCharacter(node, buffer_[pos_++]);
    }

    // One character inside a start or end tag, outside quotes and comments.
    void readTagCharacter(Tvn_xml_node& node, char c) {
        switch (state_) {
        case TagName:
            if (c == '>')
                state_ = Content;
            else if (c == '/')
                state_ = EmptyEnd;
            else if (isBlank(c))
                state_ = BetweenAttributes;
            else {
                node.TAG += c;
                // Checking the size first limits the comparison to the moment the name reaches
                // three characters.
                if (node.TAG.size() == 3 && node.TAG == "!--")
                    inComment_ = true;
            }
            break;
        case BetweenAttributes:
            if (c == '>')
                state_ = Content;
            else if (c == '/')
                state_ = EmptyEnd;
            else if (!isBlank(c)) {
                // A new attribute starts with its first key character and an empty value.
                node.ATT.push_back({std::string(1, c), {}});
                state_ = Key;
            }
            break;
        case Key:
            if (c == '>')
                state_ = Content;
            else if (c == '/')
                state_ = EmptyEnd;
            else if (c == '=') {
                // Cleared so that a '"' read later in Value state starts a quoted value.
                inQuote_ = false;
                state_ = Value;
            } else if (c != ' ')
                node.ATT.back().KEY += c;
            break;
        case Value: // not in quotes
            if (c == '>')
                state_ = Content; // the value stays undecoded
            else if (c == '/')
                state_ = EmptyEnd;
            else if (c == '"')
                inQuote_ = true;
            else if (isBlank(c)) {
                decodeInPlace(node.ATT.back().VALUE);
                state_ = BetweenAttributes;
            } else
                node.ATT.back().VALUE += c;
            break;
        case EmptyEnd:
            if (c == '>')
                closeElement();
            break;
        case Content:
            break; // handled in readSome
        }
    }

    int descriptor_;
    const std::string& path_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;

    std::vector<std::unique_ptr<Tvn_xml_node>> open_;
    std::unique_ptr<Tvn_xml_node> root_;
    // Starts at TagName because skipToRootStart has already consumed the root's '<'.
    State state_ = TagName;
    bool inQuote_ = false;
    // While set, it overrides state_, and every byte goes to TAG until "-->" is found.
    bool inComment_ = false;
    bool endedEarly_ = false;
};

} // namespace

// ---- Tvn_xml_node ------------------------------------------------------------

Tvn_xml_node::Tvn_xml_node(std::string tag, std::string data) : TAG(std::move(tag)), DATA(std::move(data)) {}

// pending owns the descendants. Each node's children are moved out before the node is destroyed at
// the end of its pass, so its own destructor finds CHILD empty and returns at once, however deep
// the tree is.
Tvn_xml_node::~Tvn_xml_node() {
    if (CHILD.empty())
        return;
    // Descendants are taken out one level at a time, so each is freed without children.
    std::vector<std::unique_ptr<Tvn_xml_node>> pending = std::move(CHILD);
    while (!pending.empty()) {
        std::unique_ptr<Tvn_xml_node> node = std::move(pending.back());
        pending.pop_back();
        if (!node)
            continue;
        for (std::unique_ptr<Tvn_xml_node>& child : node->CHILD)
            pending.push_back(std::move(child));
        node->CHILD.clear();
    }
}

// Returns the node so that calls can be chained. Duplicate keys are kept, and getAtt finds the
// first of them.
Tvn_xml_node& Tvn_xml_node::addAtt(std::string key, std::string value) {
    ATT.push_back({std::move(key), std::move(value)});
    return *this;
}

// A null node is ignored and gives null. The returned pointer stays valid when CHILD grows,
// because the child is owned through its unique_ptr.
Tvn_xml_node* Tvn_xml_node::addChild(std::unique_ptr<Tvn_xml_node> node) {
    if (!node)
        return nullptr;
    CHILD.push_back(std::move(node));
    return CHILD.back().get();
}

// Linear search that returns a copy of the first matching value.
std::string Tvn_xml_node::getAtt(std::string_view key, std::string_view defaultValue) const {
    for (const Tvn_xml_attribute& attribute : ATT)
        if (attribute.KEY == key)
            return attribute.VALUE;
    return std::string(defaultValue);
}

// Gives the first child with the tag, skipping null entries, or null when there is none.
Tvn_xml_node* Tvn_xml_node::getChild(std::string_view tag) {
    for (const std::unique_ptr<Tvn_xml_node>& child : CHILD)
        if (child && child->TAG == tag)
            return child.get();
    return nullptr;
}

const Tvn_xml_node* Tvn_xml_node::getChild(std::string_view tag) const {
    // The non-const overload changes nothing, so casting away const here is harmless.
    return const_cast<Tvn_xml_node*>(this)->getChild(tag);
}

// ---- Tvn_xml -----------------------------------------------------------------

std::string Tvn_xml::getData(std::string_view header) const {
    // The measuring pass lets the result be reserved exactly once before it is built.
    vn_utils::put(1, "Tvn_xml: getData...");
    LengthSink length;
    writeDocument(length, ROOT.get(), header);
    TextSink sink;
    sink.text.reserve(length.length);
    writeDocument(sink, ROOT.get(), header);
    vn_utils::put(1, "done.");
    return std::move(sink.text);
}

// An exception from writing propagates before commit is reached.
void Tvn_xml::saveToFile(const std::string& filName, std::string_view header) const {
    vn_utils::put(1, "Tvn_xml: save to file...");
    TsavingFile file(filName);
    FileSink sink(file);
    writeDocument(sink, ROOT.get(), header);
    sink.flush();
    file.commit();
    vn_utils::put(1, "done.");
}

// ROOT and ENDEDEARLY are replaced only after read returns. If opening or reading throws, the
// previous tree stays, and FileHandle closes the descriptor.
void Tvn_xml::loadFromFile(const std::string& filName) {
    vn_utils::put(1, "Tvn_xml: read from file...");
    const std::string path = vn_path::resolve(filName);
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        raiseIoError(errno, path, 5);
    XmlReader reader(file.get(), path);
    std::unique_ptr<Tvn_xml_node> root = reader.read();
    file.close();
    ROOT = std::move(root);
    ENDEDEARLY = reader.endedEarly();
    vn_utils::put(1, "done.");
}

void Tvn_xml::dumpToLog() const {
    // Pre-order walk with a stack; children are pushed in reverse so that they are logged in
    // document order.
    std::vector<const Tvn_xml_node*> pending;
    if (ROOT)
        pending.push_back(ROOT.get());
    while (!pending.empty()) {
        const Tvn_xml_node* node = pending.back();
        pending.pop_back();
        vn_utils::put(1, "*** Tag [" + node->TAG + "] ***");
        for (const Tvn_xml_attribute& attribute : node->ATT)
            vn_utils::put(1, "att [" + attribute.KEY + "] = [" + attribute.VALUE + "]");
        vn_utils::put(1, "data=[" + node->DATA + "]");
        for (auto child = node->CHILD.rbegin(); child != node->CHILD.rend(); ++child)
            if (*child)
                pending.push_back(child->get());
    }
}

// ---- vn_utils ----------------------------------------------------------------

namespace vn_utils {

std::unique_ptr<Tvn_xml_node> newXmlNode(std::string tag, std::string data) {
    return std::make_unique<Tvn_xml_node>(std::move(tag), std::move(data));
}

// Reserves the input's size; entities make the output longer than that.
std::string encodeAtt(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendEscaped(out, s);
    return out;
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and not "<". An unknown entity keeps its
// '&': "a&b;" stays "a&b;".
std::string decodeAtt(std::string_view s) {
    std::size_t amp = s.find('&');
    if (amp == std::string_view::npos)
        return std::string(s);
    std::string out(s.substr(0, amp));
    out.reserve(s.size());
    std::size_t i = amp;
    while (i < s.size()) {
        char c = s[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        std::string_view rest = s.substr(i);
        if (rest.starts_with("&lt;")) {
            out += '<';
            i += 4;
        } else if (rest.starts_with("&gt;")) {
            out += '>';
            i += 4;
        } else if (rest.starts_with("&amp;")) {
            out += '&';
            i += 5;
        } else if (rest.starts_with("&quot;")) {
            out += '"';
            i += 6;
        } else if (rest.starts_with("&#010;")) {
            out += '\n';
            i += 6;
        } else if (rest.starts_with("&#013;")) {
            out += '\r';
            i += 6;
        } else {
            out += '&';
            ++i;
        }
    }
    return out;
}

} // namespace vn_utils
