// What a full save writes, as an independent reader (mutagen) sees it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FullPathTestSupport.h"

using vmtest::FixturePath;
using vmtest::TempDir;

namespace {

// Saves new values into a copy of each fixture through FullTagHandle, then runs this Python script
// in a separate process to read the copy back with mutagen, so the expectations do not rest on the
// library reading its own output. The script takes the file path as its argument and prints one
// JSON object, with null for a text value it does not find. The test parses that object and
// compares it with what was set.
const char *const kReader = R"PY(
import json, sys
import mutagen
path = sys.argv[1]
easy = mutagen.File(path, easy=True)
out = {}
for key in ('title', 'artist', 'album', 'albumartist', 'composer', 'tracknumber'):
    try:
        v = easy.tags.get(key) if easy is not None and easy.tags is not None else None
    except Exception:
        v = None
    out[key] = v[0] if v else None
raw = mutagen.File(path)
if out['composer'] is None and raw is not None and raw.tags is not None and '\xa9wrt' in raw.tags:
    out['composer'] = raw.tags['\xa9wrt'][0]
types = []
if hasattr(raw, 'pictures') and raw.pictures:
    types = [p.type for p in raw.pictures]
elif raw is not None and raw.tags is not None and hasattr(raw.tags, 'getall'):
    types = [p.type for p in raw.tags.getall('APIC')]
elif raw is not None and raw.tags is not None and 'covr' in raw.tags:
    types = [0 for c in raw.tags['covr']]
elif raw is not None and raw.tags is not None and 'metadata_block_picture' in raw.tags:
    import base64
    from mutagen.flac import Picture
    types = [Picture(base64.b64decode(v)).type for v in raw.tags['metadata_block_picture']]
out['pictureTypes'] = types
print(json.dumps(out))
)PY";

TEST(FullSaveInteropTest, AnotherReaderSeesTheSavedValuesAndPictures) {
    struct Case {
        const char *name;
        // Where the format stores a type, the first artwork is expected as 3 (front cover) and the
        // second as 4 (back cover). For m4a the script reports 0 for each image, so only the count
        // is checked.
        std::vector<int> pictureTypes; // as the other reader numbers them
    } cases[] = {
        {"sample.mp3", {3, 4}},
        {"sample.flac", {3, 4}},
        {"sample.ogg", {3, 4}},
        {"sample.m4a", {0, 0}}, // MPEG-4 cover art has no picture types
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.copy(FixturePath(c.name)).string();
        {
            // The inner scope destroys the handle before Python opens the file.
            FullTagHandle handle(path);
            auto r = handle.audioMetadata();
            ASSERT_TRUE(r);
            r->setTitle(std::string("Interop Title ✓"));
            r->setAlbumArtist(std::string("Interop Album Artist"));
            r->setComposer(std::string("Interop Composer"));
            r->setTrackNumber(9);
            r->setArtworks(std::vector<std::string>{FixturePath("cover.jpg").string(),
                                                    FixturePath("cover.png").string()});
            r->setArtworkChange(true);
            ASSERT_TRUE(handle.saveID3());
        }
        const auto result = vmtest::RunPython(kReader, {path});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const auto seen = nlohmann::json::parse(result.out);
        EXPECT_EQ(seen["title"], "Interop Title ✓");
        // The artist is not set above, so this value comes from the fixture and must survive the
        // save.
        EXPECT_EQ(seen["artist"], "Artist Ärtist");
        EXPECT_EQ(seen["albumartist"], "Interop Album Artist");
        EXPECT_EQ(seen["composer"], "Interop Composer");
        // stoi stops at the first non-digit, so "9" and "9/12" both pass.
        EXPECT_EQ(std::stoi(seen["tracknumber"].get<std::string>()), 9);
        EXPECT_EQ(seen["pictureTypes"].get<std::vector<int>>(), c.pictureTypes);
    }
}

} // namespace
