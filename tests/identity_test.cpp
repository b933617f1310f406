// The maker's identity of a product, as maker_identity makes it of the
// options given: the name is required, and every default is the
// packager's own product's, never the demo's.

#include "maker/identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Made {
	int status;
	std::string text[IDENTITY_FIELDS];
	std::string err;
};

// made: maker_identity of the texts given (null: not given), with what it
// said on standard error.
Made
made(const char *name, const char *dir = nullptr, const char *version = nullptr)
{
	const char *given[IDENTITY_FIELDS] = {};
	given[ID_NAME] = name;
	given[ID_DEFAULT_DIR] = dir;
	given[ID_PACKAGE_VERSION] = version;
	Made m;
	testing::internal::CaptureStderr();
	m.status = maker_identity("maker", given, m.text);
	m.err = testing::internal::GetCapturedStderr();
	return m;
}

TEST(MakerIdentity, OnlyANameGivesTheProductsOwnTexts)
{
	Made m = made("My Tool");
	ASSERT_EQ(0, m.status) << m.err;
	EXPECT_EQ("", m.err);
	EXPECT_EQ("My Tool", m.text[ID_NAME]);
	EXPECT_EQ("For help, contact the supplier of My Tool.\n", m.text[ID_SUPPORT]);
	EXPECT_EQ("/opt/my-tool", m.text[ID_DEFAULT_DIR]);
	EXPECT_EQ("A batch installation into a directory also makes a symlink to its 'vn'\n"
	          "in /usr/bin, unless VN_NOLINKS is set.\n",
	          m.text[ID_LINKS]);
	EXPECT_EQ("", m.text[ID_PACKAGE_VERSION]);
}

// The default directory: /opt/ and the name in lower case, each run of
// bytes other than a-z 0-9 . _ - one '-', none at either end; a name
// that leaves nothing, "." or ".." names no directory of its own and is
// refused.
TEST(MakerIdentity, DefaultDirectoryOfTheName)
{
	struct Case {
		const char *name, *dir;  // dir null: refused
	} cases[] = {
	    {"My Tool", "/opt/my-tool"},
	    {"\xc3\x84\xc3\x96 Suite 2", "/opt/suite-2"},  // "ÄÖ Suite 2": UTF-8 bytes are runs
	    {"Acme \"Widgets\" 100%s", "/opt/acme-widgets-100-s"},
	    {"GNU_C++ 12.2", "/opt/gnu_c-12.2"},
	    {"a  /\\  b", "/opt/a-b"},
	    {"a - b", "/opt/a---b"},  // a '-' of the name is kept as it is
	    {"  -Lead and trail-  ", "/opt/lead-and-trail"},
	    {"x", "/opt/x"},
	    {".NET Kit", "/opt/.net-kit"},
	    {"...", "/opt/..."},
	    {"..x", "/opt/..x"},
	    {"\xc3\x84\xc3\x96", nullptr},
	    {"!!!", nullptr},
	    {"-", nullptr},
	    {".", nullptr},
	    {"..", nullptr},
	    {" .. ", nullptr},
	    {"-.-", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Made m = made(c.name);
		if (c.dir) {
			EXPECT_EQ(0, m.status) << m.err;
			EXPECT_EQ(c.dir, m.text[ID_DEFAULT_DIR]);
			continue;
		}
		EXPECT_EQ(1, m.status);
		EXPECT_EQ(std::string("maker: --name: \"") + c.name +
		              "\" gives no directory name below /opt (only a-z, 0-9, '.', '_' and '-' "
		              "are kept): give --default-dir\n",
		          m.err);
		// A directory given takes the place of the one the name cannot give.
		m = made(c.name, "/opt/kit");
		EXPECT_EQ(0, m.status) << m.err;
		EXPECT_EQ("/opt/kit", m.text[ID_DEFAULT_DIR]);
	}
}

TEST(MakerIdentity, TheNameIsRequired)
{
	for (const char *name : {(const char *)nullptr, ""}) {
		SCOPED_TRACE(name ? "empty" : "not given");
		Made m = made(name, "/opt/kit", "1.0");
		EXPECT_EQ(2, m.status);
		EXPECT_EQ("maker: --name: the installer needs the product's name, which its messages "
		          "give\n",
		          m.err);
	}
}

TEST(MakerIdentity, PackageVersionIsCarriedAsGiven)
{
	Made m = made("Kit", nullptr, "2.1.0-rc1 (build 7)");
	EXPECT_EQ(0, m.status) << m.err;
	EXPECT_EQ("2.1.0-rc1 (build 7)", m.text[ID_PACKAGE_VERSION]);
	EXPECT_EQ(std::string("--package-version"), IDENTITY_OPTIONS[ID_PACKAGE_VERSION]);
}

}  // namespace
