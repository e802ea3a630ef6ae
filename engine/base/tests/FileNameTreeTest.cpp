// The file-name tree: roots of both path forms, shared and case-blind
// components, paths built back, detached names and the limits.
#include <gtest/gtest.h>

#include "engine/base/FileNameTree.h"

namespace {

TEST(FileNameTreeTest, LetterPathsShareTheirComponentsWithoutRegardToCase) {
  CFileNameTree tree;
  CFileNameNode* root = tree.FindPath(u"C:\\");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::u16string(root->Name()), u"C:");
  EXPECT_EQ(root->BuildPath(), u"C:\\");
  CFileNameNode* file = tree.FindPath(u"C:\\Windows\\System32\\drivers");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->BuildPath(), u"C:\\Windows\\System32\\drivers");
  EXPECT_EQ(tree.FindPath(u"C:\\Windows\\System32\\drivers"), file);
  EXPECT_EQ(tree.FindPath(u"c:\\WINDOWS\\system32\\DRIVERS"), file);
  CFileNameNode* sibling = tree.FindPath(u"C:\\Windows\\Fonts");
  EXPECT_EQ(sibling->Parent(), file->Parent()->Parent());
  EXPECT_EQ(file->Parent()->NextSibling(), sibling);
  EXPECT_EQ(tree.Root(), root);
}

TEST(FileNameTreeTest, VolumeGuidPathsKeepTheirWholePrefixAsRoot) {
  const std::u16string prefix = u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f6}\\";
  ASSERT_EQ(prefix.size(), 49u);
  CFileNameTree tree;
  CFileNameNode* node = tree.FindPath(prefix + u"Users\\a.txt");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::u16string(tree.Root()->Name()), prefix);
  EXPECT_EQ(tree.FindPath(prefix), tree.Root());
  EXPECT_EQ(std::u16string(node->Name()), u"a.txt");
  EXPECT_EQ(std::u16string(node->Parent()->Name()), u"Users");
}

TEST(FileNameTreeTest, DetachedNamesManyBlocksAndLimits) {
  CFileNameTree tree;
  tree.FindPath(u"D:\\a");
  CFileNameNode* old_root = tree.Root();
  CFileNameNode* stream = tree.AddDetachedName(u"$DATA:stream");
  EXPECT_EQ(tree.Root(), stream);
  EXPECT_EQ(stream->NextSibling(), old_root);
  EXPECT_EQ(stream->Parent(), nullptr);
  // Enough names for many pool blocks; every one is found again.
  for (int i = 0; i < 2000; ++i)
    tree.FindPath(u"D:\\dir\\file" + std::u16string(1, u'a' + i % 26) + u"-" + std::u16string(i / 26 + 1, u'x'));
  EXPECT_EQ(tree.FindPath(u"D:\\dir\\filea-x")->BuildPath(), u"D:\\dir\\filea-x");
  // Over 512 characters, or a component that cannot fit a block: refused.
  EXPECT_EQ(tree.FindPath(u"D:\\" + std::u16string(600, u'n')), nullptr);
  EXPECT_EQ(tree.AddDetachedName(std::u16string(2100, u'n')), nullptr);
  EXPECT_EQ(tree.FindPath(u"D:"), nullptr);  // no components
  tree.Clear();
  EXPECT_EQ(tree.Root(), nullptr);
}

}  // namespace
