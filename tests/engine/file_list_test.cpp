// The file list held as folders and names: every item gives back the path
// it was added with, split at its last backslash, whatever the names'
// lengths and however the folders alternate, also once the list has moved.
#include "file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
    std::u16string path;
    std::u16string parent;  // what Parent() gives
    bool folder;
};

TEST(FileList, ItemsGiveBackTheirPathsAsFolderAndName) {
    const std::u16string longName(40000, u'n');  // more than a block of names
    const std::vector<Item> items = {
        {u"C:\\Users\\bob\\a.txt", u"C:\\Users\\bob\\", false},
        {u"C:\\Users\\bob\\b.txt", u"C:\\Users\\bob\\", false},
        {u"C:\\Users\\bob\\Empty", u"C:\\Users\\bob\\", true},
        {u"C:\\Users\\bob\\Docs\\c.doc", u"C:\\Users\\bob\\Docs\\", false},
        {u"C:\\Users\\bob\\" + longName, u"C:\\Users\\bob\\", false},
        {u"C:\\Users\\bob\\d.txt", u"C:\\Users\\bob\\", false},
        {u"C:", u"", true},  // an empty drive root, chosen whole
        {u"C:\\x", u"C:\\", false},
        {u"\\\\server\\share\\e", u"\\\\server\\share\\", false},
        {u"", u"", false},
    };
    pxengine::FileList built;
    for (std::size_t i = 0; i < items.size(); ++i) built.Add(items[i].path, i, items[i].folder);
    // Each folder is kept once for the items listed from it in a row.
    EXPECT_EQ(built[0].Parent().data(), built[2].Parent().data());
    const pxengine::FileList list = std::move(built);
    ASSERT_EQ(list.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].Path(), items[i].path);
        EXPECT_EQ(list[i].Parent(), items[i].parent);
        EXPECT_EQ(list[i].Name(), items[i].path.substr(items[i].parent.size()));
        EXPECT_EQ(list[i].name[list[i].nameLength], u'\0');
        EXPECT_EQ(list[i].size, i);
        EXPECT_EQ(list[i].folder, items[i].folder);
    }
}

}  // namespace
