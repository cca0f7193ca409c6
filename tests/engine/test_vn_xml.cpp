/*
 * Checks the XML node tree, the writer, the reader and the attribute escaping by building trees in
 * code, writing and loading files in a temporary folder, and comparing trees, exact text and log
 * lines. The XmlTest fixture turns document text into a loaded Tvn_xml through a real file and
 * reads back the log as plain strings. runOnSmallStack and chain support the deep-tree cases: they
 * show that reading, writing and freeing a tree with thousands of levels fit into a 64 KiB thread
 * stack. Each loaded or written document starts with DECLARATION, and the reader starts from it.
 */
#include "vn_errors.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using vn_utils::newXmlNode;

namespace {

// Every document the writer produces starts with this line, CRLF included. The reader uses it as
// the point where reading starts, so loadDocument puts it in front of the bodies.
const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Fixture that feeds text to the reader through a real file and reads back what the engine logged.
class XmlTest : public vn_test::EngineTest {
protected:
    // Temporary folder that holds every file written here; writeFile gives back the full path of
    // the file it wrote.
    vn_test::TempFolder files;

    // Writes contents to a file and loads it.
    Tvn_xml load(std::string_view contents) {
        // A new Tvn_xml is loaded from the file just written, so each call reads from disk rather
        // than from memory.
        Tvn_xml xml;
        xml.loadFromFile(files.writeFile("in.xml", contents));
        return xml;
    }
    // A document with the declaration line in front of body.
    Tvn_xml loadDocument(std::string_view body) { return load(DECLARATION + std::string(body)); }

    // Returns the logged texts in order and also checks that every entry has level 1, so a warning
    // or error logged by the code under check fails the case.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const vn_test::LogEntry& entry : log.entries()) {
            EXPECT_EQ(entry.level, 1) << entry.text;
            result.push_back(entry.text);
        }
        return result;
    }
};

// Runs work on a thread with a small stack, so that recursion per level would overflow it.
void runOnSmallStack(std::function<void()> work, std::size_t stackSize) {
    // The attribute object only carries the stack size into pthread_create and is destroyed once
    // the thread has ended.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create needs;
    // the std::function is passed through the void* argument.
    auto start = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    // &work stays valid for the whole thread because the join below waits before work goes out of
    // scope. An ASSERT that fails inside work only leaves work, not the calling case.
    ASSERT_EQ(pthread_create(&thread, &attributes, start, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A chain of depth nodes "n", the innermost holding text.
std::unique_ptr<Tvn_xml_node> chain(std::size_t depth, const std::string& text) {
    // The loop starts at 1 because the root is the first level, so depth 3 gives n > n > n with
    // text on the third node. A depth of 0 or 1 gives only the root.
    std::unique_ptr<Tvn_xml_node> root = newXmlNode("n");
    Tvn_xml_node* node = root.get();
    for (std::size_t level = 1; level < depth; ++level)
        node = node->addChild(newXmlNode("n"));
    node->DATA = text;
    return root;
}

// ---- Node operations ---------------------------------------------------------

TEST_F(XmlTest, NodeOperations) {
    std::unique_ptr<Tvn_xml_node> node = newXmlNode("machine", "text");
    EXPECT_EQ(node->TAG, "machine");
    EXPECT_EQ(node->DATA, "text");
    EXPECT_TRUE(node->CHILD.empty());
    EXPECT_TRUE(node->ATT.empty());

    // addAtt returns the node itself, so calls can be chained. A repeated key is appended and does
    // not replace the first, which leaves three attributes here.
    Tvn_xml_node& chained = node->addAtt("name", "Bass").addAtt("type", "1").addAtt("name", "second");
    EXPECT_EQ(&chained, node.get());
    ASSERT_EQ(node->ATT.size(), 3u);
    EXPECT_EQ(node->getAtt("name"), "Bass"); // the first of a repeated key
    EXPECT_EQ(node->getAtt("type", "2"), "1");
    EXPECT_EQ(node->getAtt("voices", "0"), "0");
    EXPECT_EQ(node->getAtt("voices"), "");
    EXPECT_EQ(node->getAtt("Name", "x"), "x"); // keys compare exactly

    // A null child is refused: nothing is added and null is returned.
    EXPECT_EQ(node->addChild(nullptr), nullptr);
    EXPECT_TRUE(node->CHILD.empty());
    // addChild takes ownership and returns a raw pointer to the stored child; CHILD keeps the
    // order in which children were added.
    Tvn_xml_node* first = node->addChild(newXmlNode("pattern", "1"));
    Tvn_xml_node* other = node->addChild(newXmlNode("sequence"));
    node->addChild(newXmlNode("pattern", "2"));
    ASSERT_EQ(node->CHILD.size(), 3u);
    EXPECT_EQ(first, node->CHILD[0].get());
    // getChild returns the first child with an exactly matching tag, here the first of the two
    // "pattern" nodes; a case difference finds nothing.
    EXPECT_EQ(node->getChild("pattern"), first);
    EXPECT_EQ(node->getChild("sequence"), other);
    EXPECT_EQ(node->getChild("Pattern"), nullptr);
    const Tvn_xml_node& constant = *node;
    EXPECT_EQ(constant.getChild("pattern"), first);
}

// ---- Writer ------------------------------------------------------------------

std::unique_ptr<Tvn_xml_node> sampleTree() {
    // The sample covers escaping in attribute values, comment nodes at two levels, a childless
    // element, and text on a node that also has children.
    std::unique_ptr<Tvn_xml_node> root = newXmlNode("song");
    root->addAtt("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance").addAtt("version", "0.01");
    // A tag starting with "!--" is a comment node and is written as "<TAG>" with no end tag.
    root->addChild(newXmlNode("!-- written by a test --"));
    root->addChild(newXmlNode("data", "5"))->addAtt("tick", "0");
    root->addChild(newXmlNode("hostInfo"))->addAtt("pos", "0").addAtt("name", "a \"b\" <c>");
    Tvn_xml_node* parent = root->addChild(newXmlNode("machines", "dropped when there are children"));
    parent->addChild(newXmlNode("machine", "a<b & c"))->addAtt("name", "R&B");
    parent->addChild(newXmlNode("!-- inner --"));
    return root;
}

// The expected output: two blanks of indent per level, CRLF after each line, " />" for an element
// with no text and no children, attribute values escaped but element text written raw ("a<b & c"),
// and the DATA of "machines" left out because it has children.
const std::string SAMPLE_TEXT =
    "<song xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"0.01\">\r\n"
    "  <!-- written by a test -->\r\n"
    "  <data tick=\"0\">5</data>\r\n"
    "  <hostInfo pos=\"0\" name=\"a &quot;b&quot; &lt;c&gt;\" />\r\n"
    "  <machines>\r\n"
    "    <machine name=\"R&amp;B\">a<b & c</machine>\r\n"
    "    <!-- inner -->\r\n"
    "  </machines>\r\n"
    "</song>\r\n";

TEST_F(XmlTest, WriterLayoutIsExact) {
    Tvn_xml xml;
    xml.ROOT = sampleTree();
    // A null header adds nothing between the declaration and the root. getData logs one line when
    // it starts and "done." when it ends.
    EXPECT_EQ(xml.getData(""), DECLARATION + SAMPLE_TEXT);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Tvn_xml: getData...", "done."}));

    // The header goes in unchanged, with no line break of its own.
    const std::string header = "<!DOCTYPE score-partwise PUBLIC \"-//x//EN\" \"y.dtd\">";
    EXPECT_EQ(xml.getData(header), DECLARATION + header + SAMPLE_TEXT);

    Tvn_xml empty;
    // With no ROOT set, only the declaration and the header are written.
    EXPECT_EQ(empty.getData("h"), DECLARATION + "h");
}

// Names are given with '\' separators to check that saveToFile turns them into '/' on this
// platform while leaving case alone.
TEST_F(XmlTest, SaveToFileWritesTheTextOfGetData) {
    Tvn_xml xml;
    xml.ROOT = sampleTree();
    // An existing longer file is replaced, not overwritten in part.
    std::string name = files.writeFile("Songs/out.vantle", std::string(5000, 'x'));
    // Clears the log of earlier entries so that only the save's own lines are compared.
    log.clear();
    xml.saveToFile(name, "<!-- header -->\r\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Tvn_xml: save to file...", "done."}));
    // The replaced file holds exactly the getData text and no trailing 'x' left from the longer
    // earlier file.
    EXPECT_EQ(vn_test::readFile(name), xml.getData("<!-- header -->\r\n"));

    // A path written with '\' reaches the same file; one in another case does not.
    xml.ROOT = newXmlNode("other");
    xml.saveToFile(files.path() + "Songs\\out.vantle", "");
    EXPECT_EQ(vn_test::readFile(name), DECLARATION + "<other />\r\n");
    // "songs" differs in case from the existing "Songs" folder, so on a case-sensitive file system
    // the folder is not found and the save throws.
    EXPECT_THROW(xml.saveToFile(files.path() + "songs\\out.vantle", ""), EInOutError);
    xml.ROOT = newXmlNode("third");
    // Only the file name differs in case, so a second file is created and the first keeps "<other
    // />".
    xml.saveToFile(files.path() + "Songs\\OUT.vantle", "");
    EXPECT_EQ(vn_test::readFile(name), DECLARATION + "<other />\r\n");
    EXPECT_EQ(vn_test::readFile(files.path() + "Songs/OUT.vantle"), DECLARATION + "<third />\r\n");
}

// A save first writes a file named with ".saving" added to the target name. A folder in that place
// makes the save fail before the target is touched.
TEST_F(XmlTest, AFailedSaveKeepsThePreviousFile) {
    Tvn_xml xml;
    xml.ROOT = sampleTree();
    std::string name = files.writeFile("keep.vantle", "the song saved before");
    files.makeFolder("keep.vantle.saving"); // the file beside it cannot be created
    EXPECT_THROW(xml.saveToFile(name, ""), EInOutError);
    EXPECT_EQ(vn_test::readFile(name), "the song saved before");

    // The folder is removed and the target's mode is set, to check that a save that succeeds
    // carries 0640 over and leaves no ".saving" file behind.
    ASSERT_EQ(::rmdir((name + ".saving").c_str()), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    xml.saveToFile(name, "");
    EXPECT_EQ(vn_test::readFile(name), xml.getData(""));
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // the replaced file keeps its permissions
    EXPECT_NE(::access((name + ".saving").c_str(), F_OK), 0);
}

// ---- Attribute escaping ------------------------------------------------------

TEST_F(XmlTest, EncodeAndDecodeAttributeValues) {
    // One plain value and its escaped form; each pair is checked in both directions.
    struct Case {
        std::string plain;
        std::string encoded;
    };
    // Only quote, '&', '<', '>', CR and LF are escaped. A '&' that already starts an entity is
    // escaped again, so "&lt;" comes back as "&lt;" and not "<". TAB, '/', apostrophe, NUL and
    // high bytes pass through unchanged.
    const Case cases[] = {
        {"a\"b\r\nc<d>e", "a&quot;b&#013;&#010;c&lt;d&gt;e"},
        {"R&B", "R&amp;B"},
        {"&lt;", "&amp;lt;"},
        {"&amp;", "&amp;amp;"},
        {"tab\tslash/ blank'", "tab\tslash/ blank'"},
        {std::string("\0\x01\x80\xff", 4), std::string("\0\x01\x80\xff", 4)},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vn_utils::encodeAtt(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(vn_utils::decodeAtt(c.encoded), c.plain) << c.encoded;
    }

    // Values as older files hold them: an '&' that starts no escape is kept.
    const Case older[] = {
        {"R&B", "R&B"},     {"<", "&lt;"},        {">\"\n\r&", "&gt;&quot;&#010;&#013;&amp;"},
        {"&lt", "&lt"},     {"&", "&"},           {"&<", "&&lt;"},
        {"&#10;", "&#10;"}, {"a&quot", "a&quot"}, {"&amp", "&amp"},
        {"&#013", "&#013"}, {"x&y;z", "x&y;z"},
    };
    // Checks decoding only: an entity without its ';', or a name that is not one of the five
    // escapes, is kept character for character.
    for (const Case& c : older)
        EXPECT_EQ(vn_utils::decodeAtt(c.encoded), c.plain) << c.encoded;
}

// Each value is saved in its own child and read back, so the writer's escaping and the reader's
// decoding are checked together, NUL and high bytes included.
TEST_F(XmlTest, AttributeValuesRoundTripThroughAFile) {
    const std::vector<std::string> values = {
        "quote \" CR LF \r\n less <",
        "R&B",
        "&lt;",
        "&amp; &quot; &#010;",
        "slash / greater > blank",
        "",
        std::string("\0\x01\t\x80\xff", 5),
    };
    Tvn_xml xml;
    xml.ROOT = newXmlNode("root");
    for (const std::string& value : values)
        xml.ROOT->addChild(newXmlNode("v"))->addAtt("value", value);
    std::string name = files.path() + "values.xml";
    xml.saveToFile(name, "");
    std::string text = vn_test::readFile(name);
    // The raw text shows the escaped forms in the file, not just an unchanged value after the
    // round trip.
    EXPECT_NE(text.find("<v value=\"quote &quot; CR LF &#013;&#010; less &lt;\" />"), std::string::npos);
    EXPECT_NE(text.find("<v value=\"R&amp;B\" />"), std::string::npos);

    Tvn_xml back;
    back.loadFromFile(name);
    ASSERT_TRUE(back.ROOT);
    ASSERT_EQ(back.ROOT->CHILD.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(back.ROOT->CHILD[i]->ATT.size(), 1u);
        EXPECT_EQ(back.ROOT->CHILD[i]->getAtt("value", "missing"), values[i]) << i;
    }
}

// ---- Reader ------------------------------------------------------------------

TEST_F(XmlTest, ReaderKeepsContentAroundChildren) {
    // The root's text is everything around its children joined together: "\r\n  " before <b/> and
    // "\r\n" after it give "\r\n  \r\n".
    Tvn_xml xml = loadDocument("<a>\r\n  <b x=\"1\"/>\r\n</a>");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Tvn_xml: read from file...", "done."}));
    ASSERT_TRUE(xml.ROOT);
    EXPECT_EQ(xml.ROOT->TAG, "a");
    EXPECT_EQ(xml.ROOT->DATA, "\r\n  \r\n");
    ASSERT_EQ(xml.ROOT->CHILD.size(), 1u);
    const Tvn_xml_node& b = *xml.ROOT->CHILD[0];
    EXPECT_EQ(b.TAG, "b");
    EXPECT_EQ(b.DATA, "");
    EXPECT_TRUE(b.CHILD.empty());
    ASSERT_EQ(b.ATT.size(), 1u);
    EXPECT_EQ(b.ATT[0].KEY, "x");
    EXPECT_EQ(b.ATT[0].VALUE, "1");
}

TEST_F(XmlTest, ReaderStatesForAttributes) {
    // Each child shows one reader rule, matched in order by the checks below.
    Tvn_xml xml = loadDocument("<r>"
                               "<e p=\"x>y/z\" q=\"1 2\">t</e>"     // '>' and '/' inside quotes
                               "<e p=&lt; q=&lt;>u</e>"             // unquoted: blank decodes, '>' does not
                               "<e p=x/>"                           // an unquoted value ends at '/'
                               "<e my key=\"v\" tab\tkey=\"w\"/>"   // blanks vanish inside keys, TABs stay
                               "<e flag>v</e>"                      // a key without value
                               "<e p='x y'/>"                       // single quotes delimit nothing
                               "<e k=\"1\" k=\"2\"\r\n\tz=\"3\" />" // repeated keys, line breaks between
                               "<e p=ab\"c d\"e/>"                  // a quote inside an unquoted value
                               "<e\np=\"&quot;\"></e>"              // a line break after the tag name
                               "</r>");
    ASSERT_TRUE(xml.ROOT);
    // All nine lines are read as direct children of r, none nested, so each self-closing or closed
    // element ends correctly.
    ASSERT_EQ(xml.ROOT->CHILD.size(), 9u);
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    auto attributesOf = [&](std::size_t i) {
        Attributes result;
        for (const Tvn_xml_attribute& attribute : xml.ROOT->CHILD[i]->ATT)
            result.emplace_back(attribute.KEY, attribute.VALUE);
        return result;
    };
    // Inside double quotes, '>' and '/' are part of the value and do not end the tag.
    EXPECT_EQ(attributesOf(0), (Attributes{{"p", "x>y/z"}, {"q", "1 2"}}));
    EXPECT_EQ(xml.ROOT->CHILD[0]->DATA, "t");
    // An unquoted value ended by a blank is decoded, so p becomes "<". One ended by '>' keeps its
    // raw text, so q stays "&lt;".
    EXPECT_EQ(attributesOf(1), (Attributes{{"p", "<"}, {"q", "&lt;"}}));
    EXPECT_EQ(xml.ROOT->CHILD[1]->DATA, "u");
    EXPECT_EQ(attributesOf(2), (Attributes{{"p", "x"}}));
    // Blanks inside a key are dropped ("my key" becomes "mykey"), but a TAB stays part of the key.
    EXPECT_EQ(attributesOf(3), (Attributes{{"mykey", "v"}, {"tab\tkey", "w"}}));
    EXPECT_EQ(attributesOf(4), (Attributes{{"flag", ""}}));
    EXPECT_EQ(xml.ROOT->CHILD[4]->DATA, "v");
    // An apostrophe is an ordinary character, so "'x" is the value of p and "y'" becomes a second
    // key with no value.
    EXPECT_EQ(attributesOf(5), (Attributes{{"p", "'x"}, {"y'", ""}}));
    EXPECT_EQ(attributesOf(6), (Attributes{{"k", "1"}, {"k", "2"}, {"z", "3"}}));
    // A quote inside an unquoted value starts a quoted part: "c d" keeps its blank, the closing
    // quote ends the value, and the "e" after it becomes a new key.
    EXPECT_EQ(attributesOf(7), (Attributes{{"p", "abc d"}, {"e", ""}}));
    // A line break after the tag name separates it from the first key just as a blank does.
    EXPECT_EQ(attributesOf(8), (Attributes{{"p", "\""}}));
    for (const auto& child : xml.ROOT->CHILD) {
        EXPECT_EQ(child->TAG, "e");
        EXPECT_TRUE(child->CHILD.empty());
    }
    EXPECT_EQ(xml.ROOT->DATA, "");
}

TEST_F(XmlTest, CommentsAreChildlessNodesWrittenBackUnchanged) {
    // The first comment holds '>', quotes and '/', which would end or split an ordinary tag;
    // "<!---->" is an empty comment.
    const std::string body = "<r>\r\n"
                             "  <!-- a > b, \"quoted\" / slash -->\r\n"
                             "  <c n=\"1\" />\r\n"
                             "  <!---->\r\n"
                             "</r>\r\n";
    Tvn_xml xml = loadDocument(body);
    ASSERT_TRUE(xml.ROOT);
    ASSERT_EQ(xml.ROOT->CHILD.size(), 3u);
    const Tvn_xml_node& comment = *xml.ROOT->CHILD[0];
    // The whole comment, from "!--" up to the "--" before its closing '>', becomes the TAG, so a
    // '>' inside it does not end it.
    EXPECT_EQ(comment.TAG, "!-- a > b, \"quoted\" / slash --");
    EXPECT_TRUE(comment.ATT.empty());
    EXPECT_TRUE(comment.CHILD.empty());
    EXPECT_EQ(comment.DATA, "");
    EXPECT_EQ(xml.ROOT->CHILD[1]->TAG, "c");
    EXPECT_EQ(xml.ROOT->CHILD[2]->TAG, "!----");
    // The file is written back byte for byte, so comments keep their place and content.
    EXPECT_EQ(xml.getData(""), DECLARATION + body);
}

TEST_F(XmlTest, EndTagsAreRecognisedByTheirSlashOnly) {
    // "</b>" closes "a" although the names differ, and "</>" closes "c"; the "y" between them goes
    // to the root.
    Tvn_xml xml = loadDocument("<r><a>x</b>y<c>z</></r>");
    ASSERT_TRUE(xml.ROOT);
    EXPECT_EQ(xml.ROOT->TAG, "r");
    EXPECT_EQ(xml.ROOT->DATA, "y");
    ASSERT_EQ(xml.ROOT->CHILD.size(), 2u);
    EXPECT_EQ(xml.ROOT->CHILD[0]->TAG, "a");
    EXPECT_EQ(xml.ROOT->CHILD[0]->DATA, "x");
    EXPECT_EQ(xml.ROOT->CHILD[1]->TAG, "c");
    EXPECT_EQ(xml.ROOT->CHILD[1]->DATA, "z");
}

TEST_F(XmlTest, LfAndCrLfFilesGiveTheSameTree) {
    const std::string lf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<config>\n"
                           "  <colors>\n"
                           "    <color index=\"0\"\n"
                           "           hex=\"FF8000\" />\n"
                           "  </colors>\n"
                           "  <audioDriver type=\"mme\" />\n"
                           "</config>\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Tvn_xml fromLf = load(lf);
    Tvn_xml fromCrLf = load(crlf);
    for (Tvn_xml* xml : {&fromLf, &fromCrLf}) {
        ASSERT_TRUE(xml->ROOT);
        EXPECT_EQ(xml->ROOT->TAG, "config");
        ASSERT_EQ(xml->ROOT->CHILD.size(), 2u);
        const Tvn_xml_node* colors = xml->ROOT->getChild("colors");
        ASSERT_TRUE(colors);
        ASSERT_EQ(colors->CHILD.size(), 1u);
        EXPECT_EQ(colors->CHILD[0]->getAtt("index"), "0");
        EXPECT_EQ(colors->CHILD[0]->getAtt("hex"), "FF8000");
        ASSERT_TRUE(xml->ROOT->getChild("audioDriver"));
        EXPECT_EQ(xml->ROOT->getChild("audioDriver")->getAtt("type"), "mme");
    }
    // The text around children keeps its own line breaks, yet getData below gives the same text
    // for both, because DATA is left out for nodes that have children.
    EXPECT_EQ(fromLf.ROOT->DATA, "\n  \n  \n");
    EXPECT_EQ(fromCrLf.ROOT->DATA, "\r\n  \r\n  \r\n");
    // Written out, both give the same text.
    EXPECT_EQ(fromLf.getData(""), fromCrLf.getData(""));
}

TEST_F(XmlTest, TruncatedFilesGiveWhatWasRead) {
    {
        // The file ends inside a's text; everything read up to that point is kept, including the
        // partial "hel".
        Tvn_xml xml = loadDocument("<r><a x=\"1\">hel");
        ASSERT_TRUE(xml.ROOT);
        EXPECT_EQ(xml.ROOT->TAG, "r");
        ASSERT_EQ(xml.ROOT->CHILD.size(), 1u);
        EXPECT_EQ(xml.ROOT->CHILD[0]->getAtt("x"), "1");
        EXPECT_EQ(xml.ROOT->CHILD[0]->DATA, "hel");
    }
    {
        Tvn_xml xml = loadDocument("<r><a x=\"&lt;1");
        ASSERT_EQ(xml.ROOT->CHILD.size(), 1u);
        // An attribute value cut before its closing quote is stored raw.
        EXPECT_EQ(xml.ROOT->CHILD[0]->getAtt("x"), "&lt;1"); // never closed, so never decoded
    }
    {
        Tvn_xml xml = loadDocument("<r><a>t</a");
        // "</a" without its '>' is dropped, but "a" keeps its text and stays the only child.
        ASSERT_EQ(xml.ROOT->CHILD.size(), 1u); // the cut end tag is dropped
        EXPECT_EQ(xml.ROOT->CHILD[0]->DATA, "t");
    }
    // Every cut of a document reads without error and keeps the root.
    const std::string whole =
        DECLARATION + "<r k=\"v\">\r\n  <!-- c -->\r\n  <a b=\"&quot;\">d</a>\r\n</r>\r\n";
    // Starts at two characters past the declaration ("<r"), the shortest cut that names the root,
    // and tries every longer prefix up to the whole document.
    for (std::size_t length = DECLARATION.size() + 2; length <= whole.size(); ++length) {
        Tvn_xml xml = load(whole.substr(0, length));
        ASSERT_TRUE(xml.ROOT) << length;
        EXPECT_EQ(xml.ROOT->TAG, "r") << length;
    }
    log.clear();
    Tvn_xml complete = load(whole);
    // The complete document comes back byte for byte, and reading and writing each log their start
    // line and "done.".
    EXPECT_EQ(complete.getData(""), whole);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Tvn_xml: read from file...", "done.", "Tvn_xml: getData...",
                                                 "done."}));
}

TEST_F(XmlTest, ReaderStartsAtTheDeclaration) {
    // Without the declaration the root's start tag is passed over.
    Tvn_xml noDeclaration = load("<a><b x=\"1\"/><c/></a>");
    ASSERT_TRUE(noDeclaration.ROOT);
    EXPECT_EQ(noDeclaration.ROOT->TAG, "b");
    EXPECT_EQ(noDeclaration.ROOT->getAtt("x"), "1");
    EXPECT_TRUE(noDeclaration.ROOT->CHILD.empty());

    // A UTF-8 byte-order mark before the declaration is passed over.
    Tvn_xml marked = load("\xEF\xBB\xBF" + DECLARATION + "<r a=\"1\"><b/></r>");
    ASSERT_TRUE(marked.ROOT);
    EXPECT_EQ(marked.ROOT->TAG, "r");
    EXPECT_EQ(marked.ROOT->getAtt("a"), "1");
    EXPECT_EQ(marked.ROOT->CHILD.size(), 1u);

    // Nothing after the root element is read.
    Tvn_xml trailing = loadDocument("<r/>\r\n<x>more</x>");
    EXPECT_EQ(trailing.ROOT->TAG, "r");
    EXPECT_TRUE(trailing.ROOT->CHILD.empty());

    // A file without any element gives an empty root.
    for (std::string_view contents : {std::string_view(""), std::string_view(DECLARATION)}) {
        Tvn_xml empty = load(contents);
        ASSERT_TRUE(empty.ROOT);
        EXPECT_EQ(empty.ROOT->TAG, "");
        EXPECT_TRUE(empty.ROOT->CHILD.empty());
        EXPECT_TRUE(empty.ROOT->ATT.empty());
    }
}

TEST_F(XmlTest, ReaderKeepsBytes) {
    // NUL, control, DEL, high bytes, blank, CR, LF and TAB are all kept unchanged in element text
    // and in a quoted attribute value.
    const std::string bytes("\0\x01\x7f\x80\xe4\xff \r\n\t", 10);
    Tvn_xml xml = loadDocument("<r a=\"" + bytes + "\">" + bytes + "</r>");
    ASSERT_TRUE(xml.ROOT);
    EXPECT_EQ(xml.ROOT->DATA, bytes);
    EXPECT_EQ(xml.ROOT->getAtt("a"), bytes);
}

TEST_F(XmlTest, LargeDocumentsCrossReadBlocks) {
    // Content, quoted values and comments longer than a read block.
    const std::string longText(200000, 'd');
    const std::string longValue(150000, 'v');
    // Made only of '>' so the comment's end can only be found at its final "--" followed by '>'.
    const std::string longComment = "!-- " + std::string(100000, '>') + " --";
    Tvn_xml xml;
    xml.ROOT = newXmlNode("r");
    for (int i = 0; i < 3; ++i) {
        xml.ROOT->addChild(newXmlNode("t", longText));
        xml.ROOT->addChild(newXmlNode(longComment));
        // Each value ends with characters that must be escaped, so the escapes fall at the very
        // end of a long run.
        xml.ROOT->addChild(newXmlNode("v"))->addAtt("value", longValue + "&<\"");
    }
    std::string name = files.path() + "large.xml";
    xml.saveToFile(name, "");
    Tvn_xml back;
    back.loadFromFile(name);
    ASSERT_TRUE(back.ROOT);
    // Three rounds of text, comment and value give nine children in that order.
    ASSERT_EQ(back.ROOT->CHILD.size(), 9u);
    for (int i = 0; i < 3; ++i) {
        // The comparison sits inside EXPECT_TRUE so that a failure does not print strings hundreds
        // of kilobytes long.
        EXPECT_TRUE(back.ROOT->CHILD[3 * i]->DATA == longText) << i;
        EXPECT_TRUE(back.ROOT->CHILD[3 * i + 1]->TAG == longComment) << i;
        EXPECT_TRUE(back.ROOT->CHILD[3 * i + 2]->getAtt("value") == longValue + "&<\"") << i;
    }
    EXPECT_TRUE(back.getData("") == xml.getData(""));
}

TEST_F(XmlTest, LoadingReplacesTheTree) {
    Tvn_xml xml;
    xml.ROOT = newXmlNode("old");
    // Loading a file replaces the tree that ROOT already held.
    xml.loadFromFile(files.writeFile("a.xml", DECLARATION + "<new/>"));
    ASSERT_TRUE(xml.ROOT);
    EXPECT_EQ(xml.ROOT->TAG, "new");
}

// ---- Deep trees --------------------------------------------------------------

// A small stack stands for a deep tree: a recursion per level of the depths
// below needs more than 64 bytes a level, which overflows the stack.
constexpr std::size_t SMALL_STACK = 64 * 1024;

// 20000 levels in a 64 KiB stack leave about three bytes a level, so reading and freeing must work
// without recursing once per level.
TEST_F(XmlTest, DeepFilesAreReadAndFreedWithoutRecursion) {
    constexpr std::size_t depth = 20000;
    std::string text = DECLARATION;
    // Each level takes 3 bytes for "<n>" and 4 for "</n>", plus 1 for the "x".
    text.reserve(text.size() + depth * 7 + 1);
    for (std::size_t i = 0; i < depth; ++i)
        text += "<n>";
    text += "x";
    std::string closed = text;
    for (std::size_t i = 0; i < depth; ++i)
        closed += "</n>";

    // Complete, then cut before the first end tag (every element left open).
    for (const std::string* contents : {&closed, &text}) {
        // The root counts as the first level, so a chain of depth nodes ends with levels equal to
        // depth.
        std::size_t levels = 1;
        std::string innermost;
        runOnSmallStack(
            [&] {
                // The tree is built and freed inside the small-stack thread, so its destruction is
                // checked as well.
                Tvn_xml xml = load(*contents);
                ASSERT_TRUE(xml.ROOT);
                const Tvn_xml_node* node = xml.ROOT.get();
                while (!node->CHILD.empty()) {
                    ASSERT_EQ(node->CHILD.size(), 1u);
                    EXPECT_EQ(node->TAG, "n");
                    node = node->CHILD[0].get();
                    ++levels;
                }
                innermost = node->DATA;
            }, // the tree is freed here
            SMALL_STACK);
        EXPECT_EQ(levels, depth);
        EXPECT_EQ(innermost, "x");
    }

    // A tree built in code is freed the same way.
    std::unique_ptr<Tvn_xml_node> built = chain(depth, "y");
    // This chain was built on the main stack; only its release runs on the small stack.
    runOnSmallStack([&] { built.reset(); }, SMALL_STACK);
    EXPECT_FALSE(built);
}

// At 1000 levels each line carries up to about 2000 blanks of indent, so the writer is checked for
// depth while the output stays a few megabytes.
TEST_F(XmlTest, DeepTreesAreWrittenWithoutRecursion) {
    // The written text grows with the square of the depth (two blanks per level
    // on every line): a small stack stands for a deep tree.
    constexpr std::size_t depth = 1000;
    Tvn_xml xml;
    xml.ROOT = chain(depth, "x");
    std::string text;
    runOnSmallStack([&] { text = xml.getData(""); }, SMALL_STACK);

    // Each outer level writes an opening and a closing line, each indented by 2*level blanks. The
    // innermost level writes one line, "<n>x</n>", indented 2*(depth-1) blanks. For depth 2 that
    // adds 0+11 and then 2+10, which is 23 bytes.
    std::size_t expected = DECLARATION.size();
    for (std::size_t level = 0; level + 1 < depth; ++level)
        expected += 2 * (2 * level) + std::string("<n>\r\n</n>\r\n").size();
    expected += 2 * (depth - 1) + std::string("<n>x</n>\r\n").size();
    ASSERT_EQ(text.size(), expected);
    // The first 12 bytes after the declaration are the root's line (5 bytes) and the second
    // level's opening line indented by two blanks (7 bytes).
    EXPECT_EQ(text.substr(0, DECLARATION.size() + 12), DECLARATION + "<n>\r\n  <n>\r\n");
    EXPECT_EQ(text.substr(text.size() - 14), "  </n>\r\n</n>\r\n");
    // The offset of the innermost line is the length of every opening line above it, each made of
    // its indent and "<n>\r\n".
    std::size_t innermost = DECLARATION.size();
    for (std::size_t level = 0; level + 1 < depth; ++level)
        innermost += 2 * level + std::string("<n>\r\n").size();
    EXPECT_EQ(text.substr(innermost, 2 * (depth - 1) + 10),
              std::string(2 * (depth - 1), ' ') + "<n>x</n>\r\n");

    // Written to a file and read back, the depth is kept.
    std::string name = files.path() + "deep.xml";
    runOnSmallStack([&] { xml.saveToFile(name, ""); }, SMALL_STACK);
    EXPECT_EQ(vn_test::readFile(name), text);
    std::size_t levels = 1;
    runOnSmallStack(
        [&] {
            Tvn_xml back;
            back.loadFromFile(name);
            // Walks down the first child of each node; levels started at 1 for the root.
            for (const Tvn_xml_node* node = back.ROOT.get(); !node->CHILD.empty();
                 node = node->CHILD[0].get())
                ++levels;
        },
        SMALL_STACK);
    EXPECT_EQ(levels, depth);
}

// ---- Files that cannot be used -----------------------------------------------

TEST_F(XmlTest, FilesThatCannotBeOpenedRaiseInOutErrors) {
    // Loads a file that is expected to fail and returns the error code. It checks that the message
    // is the standard text for that code and that the tree loaded earlier is kept.
    auto loadError = [&](const std::string& name) -> std::uint16_t {
        Tvn_xml xml;
        xml.ROOT = newXmlNode("kept");
        try {
            xml.loadFromFile(name);
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.what(), vn_utils::ioErrorText(error.code()));
            EXPECT_TRUE(xml.ROOT && xml.ROOT->TAG == "kept"); // the old tree stays
            return error.code();
        }
        ADD_FAILURE() << name << " loaded";
        return 0;
    };
    log.clear();
    // A missing file gives code 2, and only the start line is logged.
    EXPECT_EQ(loadError(files.path() + "missing.xml"), 2);
    EXPECT_EQ(texts(), std::vector<std::string>{"Tvn_xml: read from file..."}); // no "done."
    // A missing folder gives 3, and a folder opened as a file gives 5.
    EXPECT_EQ(loadError(files.path() + "no folder/missing.xml"), 3);
    EXPECT_EQ(loadError(files.makeFolder("folder.xml")), 5);

    // Like loadError, but the save's message must start with the code's text and end with the file
    // name in brackets.
    auto saveError = [&](const std::string& name) -> std::uint16_t {
        Tvn_xml xml;
        xml.ROOT = newXmlNode("r");
        try {
            xml.saveToFile(name, "");
        } catch (const EInOutError& error) {
            // A failed save names the file it was writing.
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(vn_utils::ioErrorText(error.code()))) << message;
            EXPECT_TRUE(message.ends_with("[" + name + "]")) << message;
            return error.code();
        }
        ADD_FAILURE() << name << " saved";
        return 0;
    };
    EXPECT_EQ(saveError(files.path() + "no folder/out.xml"), 3);
    EXPECT_EQ(saveError(files.makeFolder("out.xml")), 5);

    // Mode 0 makes the file unreadable and unwritable for any user except root, so the check is
    // skipped when running as root.
    if (::geteuid() != 0) { // permissions do not stop root
        std::string locked = files.writeFile("locked.xml", DECLARATION + "<r/>");
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(loadError(locked), 5);
        EXPECT_EQ(saveError(locked), 5);
    }
}

// ---- Debug dump --------------------------------------------------------------

TEST_F(XmlTest, DumpWritesTheTreeToTheLog) {
    // The dump walks the tree in document order. For each node it logs the tag, then each
    // attribute, then the data, and only after that its children.
    Tvn_xml xml;
    xml.ROOT = newXmlNode("r", "top");
    xml.ROOT->addAtt("k", "v").addAtt("k2", "v2");
    xml.ROOT->addChild(newXmlNode("a", "1"))->addChild(newXmlNode("b"));
    xml.ROOT->addChild(newXmlNode("c"));
    log.clear();
    xml.dumpToLog();
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"*** Tag [r] ***", "att [k] = [v]", "att [k2] = [v2]", "data=[top]",
                                        "*** Tag [a] ***", "data=[1]", "*** Tag [b] ***", "data=[]",
                                        "*** Tag [c] ***", "data=[]"}));
}

} // namespace
