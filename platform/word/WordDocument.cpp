/*
 * Loads a .docx template into memory, keeps every zip entry as bytes, parses the main part
 * (located through the package relationships) into a pugixml tree, and parses the core properties
 * into a second tree. Bookmark ranges, field lists and formatted-text copies all work on that
 * tree. Counters are seeded at load so that copies get bookmark and drawing ids above any id the
 * template uses. Fields are read in document order with a stack for nesting: QUOTE fields get
 * their result written and the others are flagged dirty. SaveAs writes the entries back in their
 * original order, streams the tree into the main part, and renames a temporary file over the
 * target.
 */
#include "WordDocument.h"

#include "UclsZipStream.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace {
// parse_ws_pcdata keeps whitespace-only text nodes, so a run such as a lone space survives load
// and save; parse_declaration keeps the XML declaration in the written part.
const unsigned int ParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

// Inline: most names differ from the one asked for at their third letter.
bool same(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    // True only when both strings end at the same place: comparing "w:t" with "w:tbl" stops at the
    // terminator against 'b' and gives false.
    return *a == *b;
}
bool is(pugi::xml_node n, const char *name) { return same(n.name(), name); }

// Used for core-property elements whatever their prefix: "dc:title" gives "title", and a name
// without a colon is returned whole.
const char *localName(const char *qualified) {
    const char *colon = std::strchr(qualified, ':');
    return colon ? colon + 1 : qualified;
}

QString text(pugi::xml_node n) { return QString::fromUtf8(n.text().get()); }

// Writes the value as the element's only content; a single existing text child is reused,
// otherwise every child, elements included, is removed first.
void setText(pugi::xml_node element, const QString &value) {
    pugi::xml_node text = element.first_child();
    if (text.type() != pugi::node_pcdata || text.next_sibling()) {   // else the text node is reused
        while (element.first_child()) element.remove_child(element.first_child());
        text = element.append_child(pugi::node_pcdata);
    }
    text.set_value(value.toUtf8().constData());
    // Marks the text so that leading and trailing spaces are kept; the attribute is added only
    // once.
    if (!element.attribute("xml:space")) element.append_attribute("xml:space") = "preserve";
}

// -1 stands for a missing or non-numeric attribute.
int intAttr(pugi::xml_node n, const char *name) { return n.attribute(name).as_int(-1); }

// Pre-order walk of the element nodes under (and including) root, by the
// library's own traversal, which keeps no stack: a template nested 200,000
// deep must not exhaust ours. Visit may remove the visited node's children,
// never the node itself.
template <typename Visit> void walk(pugi::xml_node root, Visit &&visit) {
    // A null or non-element root, such as the element of an empty document, visits nothing.
    if (root.type() != pugi::node_element) return;
    struct Walker : pugi::xml_tree_walker {
        explicit Walker(Visit &v) : visit(v) {}
        bool for_each(pugi::xml_node &n) override {
            // traverse reports every node kind; only elements reach visit.
            if (n.type() == pugi::node_element) visit(n);
            return true;
        }
        Visit &visit;
    } walker(visit);
    // traverse reports only descendants, so the root is visited here first.
    visit(root);
    root.traverse(walker);
}

// These are the nodes whose ids a copy renumbers.
bool isBookmark(pugi::xml_node n) { return is(n, "w:bookmarkStart") || is(n, "w:bookmarkEnd"); }
bool isDrawingId(pugi::xml_node n) { return is(n, "wp:docPr") || is(n, "pic:cNvPr"); }

// The child of ancestor that holds node (or is it).
pugi::xml_node childOf(pugi::xml_node ancestor, pugi::xml_node node) {
    while (node && node.parent() != ancestor) node = node.parent();
    // Returns a null node when node is not under ancestor.
    return node;
}

// Returns the w:r directly holding n, or a null node when n sits outside a run.
pugi::xml_node ownRun(pugi::xml_node n) {
    pugi::xml_node p = n.parent();
    return p && is(p, "w:r") ? p : pugi::xml_node();
}

// A run that holds only its properties, or only non-element nodes, counts as empty.
bool runIsEmpty(pugi::xml_node run) {
    for (pugi::xml_node c = run.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && !is(c, "w:rPr")) return false;
    return true;
}

// With a null after, the run becomes the parent's first child; copying rPrFrom's properties gives
// it the same look.
pugi::xml_node newRun(pugi::xml_node parent, pugi::xml_node after, pugi::xml_node rPrFrom) {
    pugi::xml_node run = after ? parent.insert_child_after("w:r", after) : parent.prepend_child("w:r");
    if (rPrFrom)
        if (pugi::xml_node rPr = rPrFrom.child("w:rPr")) run.append_copy(rPr);
    return run;
}

// Unlike is, this also checks the node type, so a null node or a text node never matches.
bool element(pugi::xml_node n, const char *name) { return n.type() == pugi::node_element && is(n, name); }

// The text element of a field's result when the result is the one run an
// update would write in its place: a run without attributes right after the
// separator and alone before the end, holding the properties the update would
// copy (its own, or none when the field's first run has none) and then one
// text element whose only attribute, if any, keeps its spaces.
pugi::xml_node reusableResult(pugi::xml_node sepRun, pugi::xml_node endRun, pugi::xml_node beginRun) {
    const pugi::xml_node run = sepRun.next_sibling();
    // The result must be exactly one run between the separator and the end, and that run must
    // carry no attributes.
    if (!element(run, "w:r") || run.next_sibling() != endRun || run.first_attribute()) return {};
    pugi::xml_node text = run.first_child();
    if (element(text, "w:rPr")) text = text.next_sibling();
    else if (beginRun.child("w:rPr")) return {};
    if (!element(text, "w:t") || text.next_sibling()) return {};
    for (pugi::xml_attribute a = text.first_attribute(); a; a = a.next_attribute())
        if (!same(a.name(), "xml:space") || !same(a.value(), "preserve")) return {};
    return text;
}

// The text a QUOTE field shows: its quoted argument with the backslash
// escapes undone, or its first word.
QString quoteResult(const QString &code) {
    // mid(5) skips the five letters of QUOTE, which the caller has already matched; for example,
    // QUOTE "a\"b" \* MERGEFORMAT leaves "a\"b" \* MERGEFORMAT here.
    const QStringView rest = QStringView(code).trimmed().mid(5).trimmed();
    if (!rest.startsWith(u'"')) {
        // An unquoted argument gives its first word: QUOTE abc def gives abc.
        const qsizetype blank = rest.indexOf(u' ');
        return (blank < 0 ? rest : rest.left(blank)).toString();
    }
    QString out;
    out.reserve(rest.size());
    qsizetype from = 1, i = 1;
    for (; i < rest.size(); ++i) {
        const QChar c = rest[i];
        // For "a\"b": at the backslash "a" is flushed, from and i move to the escaped quote, and
        // continue steps past it, so the quote is not read as the closing one; the next stretch
        // starts with it and the result is a"b. A backslash that is the last character is kept as
        // it stands.
        if (c == u'\\' && i + 1 < rest.size()) {
            out += rest.mid(from, i - from);
            from = ++i;   // the escaped character starts the next stretch
            continue;
        }
        if (c == u'"') break;
    }
    // Without a closing quote, everything up to the end is taken.
    out += rest.mid(from, i - from);
    return out;
}

// The main part goes into its entry as it is written, with no copy of the
// whole text in memory.
struct EntryWriter : pugi::xml_writer {
    explicit EntryWriter(TZipStream &s) : stream(s) {}
    void write(const void *bytes, size_t size) override {
        // After the first short write, the remaining output is skipped; the caller checks failed
        // after save, because the writer interface cannot report an error.
        if (size && !failed && stream.Write(bytes, qint64(size)) != qint64(size)) failed = true;
    }
    TZipStream &stream;
    bool failed = false;
};
} // namespace

WordDocument::~WordDocument() = default;

std::unique_ptr<WordDocument> WordDocument::Add(const QString &templatePath) {
    QFile f(templatePath);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(templatePath);
    // The first eight bytes are enough to tell the two formats apart.
    const QByteArray head = f.read(8);
    f.close();
    const QString shown = QFileInfo(templatePath).fileName();
    // The compound-file signature that the message attributes to the binary .doc format.
    if (head == QByteArray::fromHex("D0CF11E0A1B11AE1"))
        throw EWordError(QStringLiteral("Шаблон «%1» записан в старом двоичном формате Word (.doc), который программа не "
                                        "заполняет. Откройте его в текстовом редакторе и сохраните как документ Word (.docx).")
                             .arg(shown));
    // Every zip archive starts with a local file header, "PK\3\4".
    if (!head.startsWith("PK\x03\x04"))
        throw EWordError(QStringLiteral("Шаблон «%1» не является документом Word (.docx).").arg(shown));

    std::unique_ptr<WordDocument> doc(new WordDocument);
    {
        TZipFile zip(templatePath, TZipFile::zfRead);
        QString name;
        try {
            // Every entry is kept till the save: the whole is held to a limit too.
            TZipReadBudget budget(zip);
            for (bool more = zip.FirstEntry(name); more; more = zip.NextEntry(name))
                doc->m_entries.emplace_back(name, budget.Read(name));
        } catch (const EZipEntryTooLarge &e) {
            throw EWordError(QStringLiteral("Шаблон «%1» не принят: %2.").arg(shown, e.message()));
        }
    }
    // A linear search that returns the first entry with exactly this name.
    auto entry = [&](const QString &name) -> const QByteArray * {
        for (const auto &[n, data] : doc->m_entries)
            if (n == name) return &data;
        return nullptr;
    };
    // The main part as the package's relationships name it.
    doc->m_documentEntry = QStringLiteral("word/document.xml");
    QString coreEntry = QStringLiteral("docProps/core.xml");
    // The relationships override the defaults above; a missing or unparsable _rels/.rels leaves
    // the defaults in place.
    if (const QByteArray *rels = entry(QStringLiteral("_rels/.rels"))) {
        pugi::xml_document r;
        if (r.load_buffer(rels->constData(), size_t(rels->size()))) {
            for (pugi::xml_node rel : r.document_element().children()) {
                const QString type = QString::fromUtf8(rel.attribute("Type").value());
                QString target = QString::fromUtf8(rel.attribute("Target").value());
                // Targets are made relative to match entry names: "/word/document.xml" becomes
                // "word/document.xml".
                if (target.startsWith(u'/')) target.remove(0, 1);
                if (type.endsWith(QLatin1String("/officeDocument"))) doc->m_documentEntry = target;
                else if (type.endsWith(QLatin1String("/core-properties"))) coreEntry = target;
            }
        }
    }
    const QByteArray *body = entry(doc->m_documentEntry);
    if (!body) throw EWordError(QStringLiteral("Шаблон «%1» не является документом Word (.docx).").arg(shown));
    const pugi::xml_parse_result ok = doc->m_document.load_buffer(body->constData(), size_t(body->size()), ParseFlags);
    if (!ok) throw EWordError(QStringLiteral("Шаблон «%1» повреждён: %2").arg(shown, QString::fromUtf8(ok.description())));
    // The core part is optional and its load result is not checked; when the part is missing,
    // m_core stays empty and every property reads as an empty string.
    if (const QByteArray *core = entry(coreEntry)) doc->m_core.load_buffer(core->constData(), size_t(core->size()), ParseFlags);

    // Seeds the counters one past the highest ids: template bookmarks 0 and 5 leave
    // m_nextBookmarkId at 6.
    walk(doc->m_document.document_element(), [&](pugi::xml_node n) {
        if (isBookmark(n)) {
            const int id = intAttr(n, "w:id");
            doc->m_nextBookmarkId = std::max(doc->m_nextBookmarkId, id + 1);
            // Counts the start and end nodes of each id for ClearRange; nodes without an id are
            // counted under -1.
            ++doc->m_templateBookmarks[id];
        } else if (isDrawingId(n))
            doc->m_nextDrawingId = std::max(doc->m_nextDrawingId, intAttr(n, "id") + 1);
    });
    return doc;
}

QString WordDocument::BuiltInDocumentProperty(const QString &name) const {
    // Maps the Word property name to the local element name in the core part, whatever the prefix,
    // for example dc:title or cp:keywords.
    static const std::pair<const char *, const char *> names[] = {
        {"Comments", "description"}, {"Title", "title"}, {"Subject", "subject"}, {"Author", "creator"}, {"Keywords", "keywords"}};
    for (const auto &[property, element] : names) {
        if (name.compare(QLatin1String(property), Qt::CaseInsensitive) != 0) continue;
        for (pugi::xml_node n : m_core.document_element().children())
            if (std::strcmp(localName(n.name()), element) == 0) return text(n);
        // A known property whose element is absent reads as empty; an unknown name throws below.
        return QString();
    }
    throw EWordError(QStringLiteral("Unknown document property %1").arg(name));
}

pugi::xml_node WordDocument::FindBookmarkStart(const QString &name) const {
    pugi::xml_node found;
    // Takes the first match in document order, compared case-insensitively; the walk cannot stop
    // early, so it always runs to the end.
    walk(m_document.document_element(), [&](pugi::xml_node n) {
        if (!found && is(n, "w:bookmarkStart") &&
            QString::fromUtf8(n.attribute("w:name").value()).compare(name, Qt::CaseInsensitive) == 0)
            found = n;
    });
    return found;
}

bool WordDocument::BookmarkExists(const QString &name) const { return bool(FindBookmarkStart(name)); }

WordRange WordDocument::BookmarkRange(const QString &name) const {
    const pugi::xml_node start = FindBookmarkStart(name);
    if (!start) throw EWordError(QStringLiteral("The bookmark %1 does not exist").arg(name));
    const int id = intAttr(start, "w:id");
    pugi::xml_node end;
    walk(m_document.document_element(), [&](pugi::xml_node n) {
        // Takes the first end with the same id in document order.
        if (!end && is(n, "w:bookmarkEnd") && intAttr(n, "w:id") == id) end = n;
    });
    // Without an end node, the range is just the block that holds the start.
    if (!end) end = start;
    std::set<size_t> chain;
    // The nearest common ancestor: the start's ancestors go into a set, keyed by the node identity
    // hash_value gives, and the end's ancestors are climbed until one of them is in the set; when
    // end equals start, the result is the start's parent.
    for (pugi::xml_node a = start.parent(); a; a = a.parent()) chain.insert(a.hash_value());
    pugi::xml_node common = end.parent();
    while (common && !chain.count(common.hash_value())) common = common.parent();
    WordRange r;
    r.bookmarkId = id;
    // Cells of one row are no block of their own: the row is.
    if (is(common, "w:tr")) {
        r.parent = common.parent();
        r.nodes.push_back(common);
        return r;
    }
    r.parent = common;
    // From the top-level child that holds the start, the range runs over the following siblings up
    // to the one that holds the end.
    const pugi::xml_node first = childOf(common, start), last = childOf(common, end);
    for (pugi::xml_node n = first; n; n = n.next_sibling()) {
        r.nodes.push_back(n);
        if (n == last) break;
    }
    return r;
}

WordRange WordDocument::CollapseEnd(const WordRange &range) {
    WordRange r;
    r.parent = range.parent;
    // Gives the point after the last node, or the same point again when the range is already
    // collapsed.
    r.after = range.Collapsed() ? range.after : range.nodes.back();
    return r;
}

void WordDocument::FreshIds(pugi::xml_node node, int ownBookmark, std::vector<std::pair<int, int>> &bookmarkMap) {
    // Dropping is deferred because walk must not remove the node being visited.
    std::vector<pugi::xml_node> drop;
    walk(node, [&](pugi::xml_node n) {
        if (isBookmark(n)) {
            const int id = intAttr(n, "w:id");
            if (id == ownBookmark) {
                drop.push_back(n);
                return;
            }
            // The map gives a bookmark's start and end the same new id: a copy holding start and
            // end of id 3, with the counter at 10, gets 10 on both and leaves the counter at 11.
            auto it = std::find_if(bookmarkMap.begin(), bookmarkMap.end(), [&](const auto &p) { return p.first == id; });
            if (it == bookmarkMap.end()) it = bookmarkMap.insert(bookmarkMap.end(), {id, m_nextBookmarkId++});
            n.attribute("w:id").set_value(it->second);
        } else if (isDrawingId(n)) {
            // Every drawing id gets a number of its own, unique across all copies.
            n.attribute("id").set_value(m_nextDrawingId++);
        }
        // Removing these ids keeps copies of one paragraph from sharing them.
        n.remove_attribute("w14:paraId");
        n.remove_attribute("w14:textId");
    });
    for (pugi::xml_node n : drop) n.parent().remove_child(n);
}

void WordDocument::SetFormattedText(WordRange &range, const WordRange &source) {
    // The scan runs once per source, since holdsIds is mutable; a source copied once per row pays
    // for it only the first time.
    if (source.holdsIds.size() != source.nodes.size()) {
        source.holdsIds.assign(source.nodes.size(), 0);
        for (size_t i = 0; i < source.nodes.size(); ++i)
            walk(source.nodes[i], [&](pugi::xml_node n) {
                if (isBookmark(n) || isDrawingId(n) || n.attribute("w14:paraId") || n.attribute("w14:textId")) source.holdsIds[i] = 1;
            });
    }
    // Copies go after the range's last node or after its collapsed point; a null anchor puts them
    // at the parent's start.
    pugi::xml_node anchor = range.Collapsed() ? range.after : range.nodes.back();
    std::vector<pugi::xml_node> copies;
    copies.reserve(source.nodes.size());
    std::vector<std::pair<int, int>> bookmarkMap;
    for (size_t i = 0; i < source.nodes.size(); ++i) {
        const pugi::xml_node n = source.nodes[i];
        // This skips only top-level nodes; own-bookmark nodes nested deeper are dropped by
        // FreshIds.
        if (isBookmark(n) && intAttr(n, "w:id") == source.bookmarkId) continue;   // the source's own bookmark stays behind
        pugi::xml_node copy = anchor ? range.parent.insert_copy_after(n, anchor) : range.parent.prepend_copy(n);
        anchor = copy;
        if (source.holdsIds[i]) FreshIds(copy, source.bookmarkId, bookmarkMap);
        copies.push_back(copy);
    }
    // The range becomes the copies, with after at the last copy, so that a following
    // SetFormattedText or CollapseEnd continues after them.
    range.nodes = copies;
    range.after = anchor;
}

void WordDocument::ClearRange(const WordRange &range) {
    pugi::xml_node parent = range.parent;
    // Only the template's own nodes carry its bookmark ids (copies get fresh
    // ones): when the range holds all the template had of its bookmark, no
    // other is left to look for in the whole document.
    bool elsewhere = false;
    if (range.bookmarkId >= 0) {
        // Example: the template had the start and end of id 4 (count 2) and the range holds only
        // the start, so inside is 1 and the end is searched for in the whole document below.
        int inside = 0;
        for (pugi::xml_node n : range.nodes)
            walk(n, [&](pugi::xml_node x) {
                if (isBookmark(x) && intAttr(x, "w:id") == range.bookmarkId) ++inside;
            });
        const auto had = m_templateBookmarks.find(range.bookmarkId);
        elsewhere = had != m_templateBookmarks.end() && had->second > inside;
    }
    // Removing a node also removes everything under it, including any bookmark nodes counted
    // above.
    for (pugi::xml_node n : range.nodes) parent.remove_child(n);
    if (elsewhere) {
        std::vector<pugi::xml_node> left;
        walk(m_document.document_element(), [&](pugi::xml_node n) {
            if (isBookmark(n) && intAttr(n, "w:id") == range.bookmarkId) left.push_back(n);
        });
        for (pugi::xml_node n : left) n.parent().remove_child(n);
    }
    // What the format requires to stay: a table keeps a row, a cell and the
    // body a paragraph.
    if (is(parent, "w:tbl") && !parent.child("w:tr")) {
        pugi::xml_node holder = parent.parent();
        holder.remove_child(parent);
        parent = holder;
    }
    if ((is(parent, "w:tc") || is(parent, "w:body")) && !parent.child("w:p") && !parent.child("w:tbl")) {
        // The new paragraph goes before w:sectPr so that the section properties stay the last
        // child of the body.
        if (pugi::xml_node sect = parent.child("w:sectPr")) parent.insert_child_before("w:p", sect);
        else parent.append_child("w:p");
    }
}

std::vector<WordField> WordDocument::Fields(const WordRange &range) const {
    std::vector<WordField> fields;
    // Parallel stacks of the open fields: inCode is true until the field's separate character is
    // read, so instrText inside a nested field's result is not added to the outer field's code.
    std::vector<size_t> open;   // indexes of the fields whose code or result is being read
    std::vector<bool> inCode;
    auto visit = [&](pugi::xml_node n) {
        const char *name = n.name();
        // Quick rejection: only names beginning "w:f" or "w:i" can be fields or field parts.
        if (name[0] != 'w' || name[1] != ':' || (name[2] != 'f' && name[2] != 'i')) return;
        if (same(name, "w:fldSimple")) {
            WordField f;
            f.simple = n;
            fields.push_back(f);
        } else if (same(name, "w:fldChar")) {
            const char *type = n.attribute("w:fldCharType").value();
            if (std::strcmp(type, "begin") == 0) {
                WordField f;
                f.begin = n;
                fields.push_back(f);
                // Fields are listed in the order of their begin characters, so an outer field
                // comes before the fields nested in it.
                open.push_back(fields.size() - 1);
                inCode.push_back(true);
            } else if (!open.empty() && std::strcmp(type, "separate") == 0) {
                fields[open.back()].separate = n;
                inCode.back() = false;
            } else if (!open.empty() && std::strcmp(type, "end") == 0) {
                fields[open.back()].end = n;
                open.pop_back();
                inCode.pop_back();
            }
        } else if (same(name, "w:instrText") && !open.empty() && inCode.back()) {
            fields[open.back()].instr.push_back(n);
        }
    };
    for (pugi::xml_node n : range.nodes) walk(n, visit);
    return fields;
}

std::vector<WordField> WordDocument::Fields() const {
    WordRange all;
    // The whole document is treated as a one-node range.
    all.nodes.push_back(m_document.document_element());
    return Fields(all);
}

QString WordDocument::FieldCode(const WordField &field) {
    if (field.simple) return QString::fromUtf8(field.simple.attribute("w:instr").value());
    QString code;
    // A complex field's code may be split over many instrText elements; it is their joined text.
    for (pugi::xml_node n : field.instr) code += text(n);
    return code;
}

void WordDocument::SetFieldCode(WordField &field, const QString &code) {
    if (field.simple) {
        field.simple.attribute("w:instr").set_value(code.toUtf8().constData());
        return;
    }
    // A field with no code gets a new run right after its begin run, styled like the begin run; a
    // begin character outside a run leaves the field unchanged.
    if (field.instr.empty()) {
        const pugi::xml_node beginRun = ownRun(field.begin);
        if (!beginRun) return;
        pugi::xml_node run = newRun(beginRun.parent(), beginRun, beginRun);
        field.instr.push_back(run.append_child("w:instrText"));
    }
    // The first element takes the whole code, the other elements are removed, and their runs are
    // removed too when nothing but properties is left in them.
    setText(field.instr.front(), code);
    for (size_t i = 1; i < field.instr.size(); ++i) {
        pugi::xml_node run = ownRun(field.instr[i]);
        field.instr[i].parent().remove_child(field.instr[i]);
        if (run && runIsEmpty(run)) run.parent().remove_child(run);
    }
    field.instr.resize(1);
}

void WordDocument::UpdateFields() {
    // The field list is taken once, before any edits, and each field is handled in that order.
    for (WordField &f : Fields()) {
        const QString code = FieldCode(f);
        const bool quote = QStringView(code).trimmed().startsWith(QLatin1String("QUOTE"), Qt::CaseInsensitive);
        if (f.simple) {
            if (!quote) {
                // Removing before appending leaves exactly one w:dirty attribute, set to true.
                f.simple.remove_attribute("w:dirty");
                f.simple.append_attribute("w:dirty") = "true";
                continue;
            }
            pugi::xml_node style = f.simple.child("w:r");
            // The new result run is styled like the old first run, and everything after it in the
            // simple field is then removed.
            pugi::xml_node run = f.simple.prepend_child("w:r");
            if (style && style.child("w:rPr")) run.append_copy(style.child("w:rPr"));
            setText(run.append_child("w:t"), quoteResult(code));
            while (run.next_sibling()) f.simple.remove_child(run.next_sibling());
            continue;
        }
        const pugi::xml_node beginRun = ownRun(f.begin), endRun = f.end ? ownRun(f.end) : pugi::xml_node();
        pugi::xml_node sepRun = f.separate ? ownRun(f.separate) : pugi::xml_node();
        // The result is rewritten only when the begin, separate and end runs are siblings, so the
        // result can be replaced by sibling edits; otherwise the field is only marked dirty.
        const bool plain = beginRun && endRun && beginRun.parent() == endRun.parent() && (!sepRun || sepRun.parent() == endRun.parent());
        if (!quote || !plain) {
            f.begin.remove_attribute("w:dirty");
            f.begin.append_attribute("w:dirty") = "true";
            continue;
        }
        if (!sepRun) {
            // A missing separator is added just before the end run, or first in the parent when
            // the end run has no previous sibling.
            sepRun = newRun(endRun.parent(), endRun.previous_sibling(), beginRun);
            sepRun.append_child("w:fldChar").append_attribute("w:fldCharType") = "separate";
        }
        // An old result that is already the run written below (one bare run
        // with the properties it would copy, one text) only takes the text.
        if (pugi::xml_node text = reusableResult(sepRun, endRun, beginRun)) {
            setText(text, quoteResult(code));
            continue;
        }
        // The result keeps the look of the old result's first run.
        pugi::xml_node style = beginRun;
        // The first styled run of the old result sets the look; without one, the begin run does.
        for (pugi::xml_node n = sepRun.next_sibling(); n && n != endRun; n = n.next_sibling())
            if (is(n, "w:r") && n.child("w:rPr")) {
                style = n;
                break;
            }
        pugi::xml_node result = newRun(sepRun.parent(), sepRun, style);
        while (result.next_sibling() && result.next_sibling() != endRun) result.parent().remove_child(result.next_sibling());
        setText(result.append_child("w:t"), quoteResult(code));
    }
}

void WordDocument::SaveAs(const QString &path) const {
    const QFileInfo target(path);
    // The temporary file goes in the target's own directory, hidden by a leading dot, with eight
    // characters of a UUID and ".part", so the rename stays within one directory.
    const QString temporary = target.path() + QStringLiteral("/.") + target.fileName() + u'.' +
                              QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".part");
    // The temporary file is removed on any exception, including those thrown by the zip writing.
    auto cleanUp = qScopeGuard([&] { QFile::remove(temporary); });
    {
        TZipFile zip(temporary, TZipFile::zfWrite);
        for (const auto &[name, data] : m_entries) {
            TZipStream s(zip, TZipStream::zsWrite, name);
            if (name == m_documentEntry) {
                EntryWriter w(s);
                // format_raw adds no indentation, so no whitespace is added to the text of the
                // part.
                m_document.save(w, "", pugi::format_raw, pugi::encoding_utf8);
                if (w.failed) throw EZipError(QStringLiteral("error in writing ") + name + QStringLiteral(" in zipfile"));
            } else {
                s.WriteAll(data);
            }
            s.Close();
        }
        zip.Close();
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        throw EFileError(QStringLiteral("Cannot create file \"%1\"").arg(path));
    // After the rename the temporary name no longer exists, and the guard is dismissed so that it
    // does nothing.
    cleanUp.dismiss();
}
