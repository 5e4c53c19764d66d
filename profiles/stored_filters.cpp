// The filters of a profile file, walked once.
#include <algorithm>
#include <vector>

#include "ProfileFormat.h"
#include "xml_access.h"

namespace profile_xml {

namespace {

// What ".../<name>" selects below the filters of one position: the first
// such child of the first of them that has one; its text when it has one.
void ReadBelow(const std::vector<Node>& filters, LPCWSTR name, CPXString& out) {
    for (const Node& filter : filters) {
        if (Node child = FirstChild(filter.get(), name)) {
            if (Text text(child->GetText()); text) out = text.Get();
            return;
        }
    }
}

}  // namespace

void ForEachStoredFilter(IPXXml* doc, const std::function<void(const StoredFilter&)>& each) {
    Node root = GetNode(doc, u"/Caravel");
    if (!root) return;
    // "Filter[i]" takes the i-th Filter of every Types element, in document
    // order: one cursor per Types, dropped when its filters end.
    std::vector<Node> cursors;
    for (Node types = FirstChild(root.get(), profile_file::kTypes); types;
         types = NextSibling(types.get())) {
        if (Node first = FirstChild(types.get(), profile_file::kFilter))
            cursors.push_back(std::move(first));
    }
    while (!cursors.empty()) {
        StoredFilter filter;
        ReadBelow(cursors, profile_file::kFilterName, filter.name);
        ReadBelow(cursors, profile_file::kParam1, filter.kind);
        ReadBelow(cursors, profile_file::kValue, filter.value);
        each(filter);
        for (Node& cursor : cursors) cursor = NextSibling(cursor.get());
        std::erase_if(cursors, [](const Node& cursor) { return !cursor; });
    }
}

}  // namespace profile_xml
