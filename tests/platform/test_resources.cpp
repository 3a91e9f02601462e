/* Conformance of the resource calls on the program's own file; the unit
 * tests link rescuewiz's resources (default image, program icon). Win32
 * names only. */
#include "platform.h"
#include "resource_ids.h"

#include <gtest/gtest.h>

// Chains LoadResource and LockResource on the program's own module (NULL) to get a pointer to the
// resource's bytes; callers check the result for NULL.
static const unsigned char *resource_bytes(HRSRC res)
{
    return (const unsigned char *)LockResource(LoadResource(NULL, res));
}

static unsigned get_le16(const unsigned char *p) { return p[0] | p[1] << 8; }
static unsigned long get_le32(const unsigned char *p)
{
    // Each byte is widened to unsigned long before the 16 and 24 bit shifts, so a top byte of 0x80
    // or more is not shifted within int. For example, bytes 38 05 00 00 give 0x538, which is 1336.
    return p[0] | p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

TEST(Resources, FirmwareImageById)
{
    HRSRC res = FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE), "VEK_FIRMWARE");
    ASSERT_TRUE(res != NULL);
    EXPECT_EQ(1076280u, SizeofResource(NULL, res));
    const unsigned char *image = resource_bytes(res);
    ASSERT_TRUE(image != NULL);
    EXPECT_EQ(0, memcmp(image, "VeK9400 FiRmWaRe", 16));
    EXPECT_NE(0, image[92]); /* the generated image's version text */
    EXPECT_TRUE(memchr(image + 92, 0, 128 - 92) != NULL);
}

TEST(Resources, TypeNamesIgnoreCase)
{
    HRSRC want = FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE), "VEK_FIRMWARE");
    ASSERT_TRUE(want != NULL);
    // A type name matches in any letter case, and a NULL module and GetModuleHandleA(NULL) name
    // the same file, so all three lookups return one handle.
    EXPECT_EQ(want, FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE), "vek_firmware"));
    EXPECT_EQ(want, FindResourceA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDR_FIRMWARE), "Vek_Firmware"));
}

TEST(Resources, MissingResourcesAreNull)
{
    EXPECT_TRUE(FindResourceA(NULL, MAKEINTRESOURCEA(999), "VEK_FIRMWARE") == NULL);
    // The last error tells a missing name apart from a missing type. The RT_DIALOG lookup checks
    // only that nothing is found.
    EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    EXPECT_TRUE(FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE), "VEK_FIRMWARE2") == NULL);
    EXPECT_EQ((DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE), RT_DIALOG) == NULL);
}

/* The icon group names its images by RT_ICON id and size (GRPICONDIR:
 * reserved, type 1, count; then 14-byte entries, size at 8, id at 12). */
TEST(Resources, IconGroupAndItsImages)
{
    EXPECT_TRUE(GetModuleHandleA(NULL) != NULL);
    HRSRC group = FindResourceA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDI_RESCUEWIZ), RT_GROUP_ICON);
    ASSERT_TRUE(group != NULL);
    DWORD size = SizeofResource(NULL, group);
    const unsigned char *dir = resource_bytes(group);
    // Checks the size before any read, so the header and at least one entry lie inside the
    // resource.
    ASSERT_GE(size, 6u + 14u);
    EXPECT_EQ(0u, get_le16(dir));
    EXPECT_EQ(1u, get_le16(dir + 2));
    unsigned count = get_le16(dir + 4);
    // The group must hold exactly its entries. A count of 3 needs 6 + 42 = 48 bytes.
    ASSERT_EQ(6u + 14u * count, size);
    for (unsigned i = 0; i < count; i++) {
        const unsigned char *entry = dir + 6 + 14 * i;
        SCOPED_TRACE(get_le16(entry + 12));
        HRSRC icon = FindResourceA(NULL, MAKEINTRESOURCEA(get_le16(entry + 12)), RT_ICON);
        ASSERT_TRUE(icon != NULL);
        // The size recorded in the group entry must equal the RT_ICON resource's own size.
        EXPECT_EQ(get_le32(entry + 8), SizeofResource(NULL, icon));
    }
}
