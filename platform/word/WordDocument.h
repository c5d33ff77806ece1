#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <utility>
#include <vector>

VR_DECLARE_EXCEPTION(EWordError, Exception);

// A stretch of the document: whole sibling nodes (paragraphs or tables, table
// rows, or runs) under one parent; collapsed, a place after a node (or at the
// parent's start).
struct WordRange {
    pugi::xml_node parent;
    std::vector<pugi::xml_node> nodes;
    pugi::xml_node after;            // collapsed ranges only
    int bookmarkId = -1;             // the bookmark the range was taken from
    // As a source of copies: which of its nodes hold ids a copy renumbers or
    // drops, looked for at the first copy (a block copied once per row is
    // looked through once; its nodes are taken as unchanged meanwhile).
    mutable std::vector<char> holdsIds;
    bool Collapsed() const { return nodes.empty(); }
};

// A field: a complex one (begin, code, separate, result, end characters) or a
// simple one (w:fldSimple with its code in an attribute).
struct WordField {
    pugi::xml_node simple;
    pugi::xml_node begin, separate, end;   // the w:fldChar elements
    std::vector<pugi::xml_node> instr;     // the w:instrText elements of the code
};

// A Word document (.docx) made from a template, offering what template
// reports ask of a word processor: the built-in properties, bookmarks, ranges
// and their formatted text, fields and their codes, update and save.
class WordDocument {
public:
    // Documents.Add: a new document from the template. A binary ".doc" and
    // anything else that is no .docx raise EWordError with a clear message.
    static std::unique_ptr<WordDocument> Add(const QString &templatePath);
    ~WordDocument();
    WordDocument(const WordDocument &) = delete;
    WordDocument &operator=(const WordDocument &) = delete;

    // "Comments" (the description), "Title", "Subject", "Author", "Keywords".
    QString BuiltInDocumentProperty(const QString &name) const;

    bool BookmarkExists(const QString &name) const;
    // The nodes under the nearest common ancestor of the bookmark's start and
    // end; a bookmark across the cells of one row gives that row.
    WordRange BookmarkRange(const QString &name) const;
    static WordRange CollapseEnd(const WordRange &range);

    // FormattedText of a collapsed range := source's: copies of the source's
    // nodes go there, with fresh bookmark and drawing ids and without the
    // source's own bookmark; range becomes the copies.
    void SetFormattedText(WordRange &range, const WordRange &source);
    // Range.Text := "" for a bookmark's range: the nodes and the bookmark go.
    void ClearRange(const WordRange &range);

    std::vector<WordField> Fields(const WordRange &range) const;
    std::vector<WordField> Fields() const;
    static QString FieldCode(const WordField &field);
    static void SetFieldCode(WordField &field, const QString &code);
    // QUOTE fields get their result written; the others are marked to be
    // updated when the document is opened.
    void UpdateFields();

    // Written under a temporary name and renamed when complete.
    void SaveAs(const QString &path) const;

    pugi::xml_document &Body() { return m_document; }

private:
    WordDocument() = default;
    pugi::xml_node FindBookmarkStart(const QString &name) const;
    void FreshIds(pugi::xml_node node, int ownBookmark, std::vector<std::pair<int, int>> &bookmarkMap);

    std::vector<std::pair<QString, QByteArray>> m_entries;
    QString m_documentEntry;
    pugi::xml_document m_document;
    pugi::xml_document m_core;
    std::map<int, int> m_templateBookmarks;   // id: start and end nodes the template has of it
    int m_nextBookmarkId = 1;
    int m_nextDrawingId = 1;
};
