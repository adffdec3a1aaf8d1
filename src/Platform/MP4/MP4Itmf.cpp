// Items of the "ilst" box as C records: "----" items by meaning and name,
// any item by code, adding and removing.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "Platform/MP4/MP4File.h"

using namespace vm::mp4;

namespace {

// Hands out items of an open file as C records and applies additions and removals to the file's
// item list in memory. Both listing calls go through ListItems, which copies each match with
// FillItem, so a record stays valid after the file changes and belongs to the caller until the
// matching free function is called. A record's handle carries the item's id, which is how removal
// finds the item again. Changes here just mark the file dirty; File::WriteItems puts them on disk.
char *CopyString(const std::string &s) {
    auto *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
    }
    return p;
}

// Also works on a half-filled record: free accepts null, and the elements come from calloc, so
// values not reached yet are null. Resetting the record at the end makes a second call harmless.
void FreeItemFields(MP4ItmfItem &item) {
    std::free(item.code);
    std::free(item.mean);
    std::free(item.name);
    for (uint32_t i = 0; i < item.dataList.size && item.dataList.elements; ++i)
        std::free(item.dataList.elements[i].value);
    std::free(item.dataList.elements);
    item = MP4ItmfItem{};
}

// Fills a C record from an item of the file; false when memory ran out.
bool FillItem(MP4ItmfItem &out, const Item &item) {
    out = MP4ItmfItem{};
    out.handle = reinterpret_cast<void *>(uintptr_t(item.id));
    out.code = CopyString(FourCCString(item.code));
    bool ok = out.code != nullptr;
    // Other items leave mean and name null.
    if (item.code == FourCC("----")) {
        out.mean = CopyString(item.mean);
        out.name = CopyString(item.name);
        ok = ok && out.mean && out.name;
    }
    if (!item.data.empty()) {
        out.dataList.elements =
            static_cast<MP4ItmfData *>(std::calloc(item.data.size(), sizeof(MP4ItmfData)));
        ok = ok && out.dataList.elements;
        if (out.dataList.elements) {
            // The size is set after the array exists, so a failed allocation leaves an empty list
            // rather than a count without elements.
            out.dataList.size = uint32_t(item.data.size());
            for (size_t i = 0; i < item.data.size(); ++i) {
                const DataElement &e = item.data[i];
                MP4ItmfData &d = out.dataList.elements[i];
                d.typeSetIdentifier = e.typeSet;
                d.typeCode = MP4ItmfBasicType(e.typeCode);
                d.locale = e.locale;
                d.valueSize = uint32_t(e.value.size());
                // One byte is requested for an empty value because malloc(0) may return null,
                // which would be taken for running out of memory.
                d.value = static_cast<uint8_t *>(std::malloc(e.value.empty() ? 1 : e.value.size()));
                ok = ok && d.value;
                if (d.value && !e.value.empty()) std::memcpy(d.value, e.value.data(), e.value.size());
            }
        }
    }
    if (!ok) FreeItemFields(out);
    return ok;
}

// Counts the matches first, then fills an array of exactly that size. Null means failure; no match
// gives a list of size 0 instead.
template <typename Match> MP4ItmfItemList *ListItems(MP4FileHandle hFile, Match match) {
    File *file = FromHandle(hFile);
    if (!file) return nullptr;
    auto *list = static_cast<MP4ItmfItemList *>(std::calloc(1, sizeof(MP4ItmfItemList)));
    if (!list) return nullptr;
    size_t count = 0;
    for (const Item &item : file->items())
        if (match(item)) ++count;
    if (count == 0) return list;
    list->elements = static_cast<MP4ItmfItem *>(std::calloc(count, sizeof(MP4ItmfItem)));
    if (!list->elements) {
        std::free(list);
        return nullptr;
    }
    for (const Item &item : file->items()) {
        if (!match(item)) continue;
        // The size grows after a record is complete. If the third one fails, FillItem has already
        // released its own fields and the size is 2, so freeing the list covers just the two
        // finished records.
        if (!FillItem(list->elements[list->size], item)) {
            MP4ItmfItemListFree(list);
            return nullptr;
        }
        ++list->size;
    }
    return list;
}

} // namespace

// The data elements start zeroed. Strings and values the caller puts into the record must come
// from malloc, since MP4ItmfItemFree releases them with free.
MP4ItmfItem *MP4ItmfItemAlloc(const char *code, uint32_t numData) {
    if (!code || std::strlen(code) != 4 || numData > (1u << 20)) return nullptr;
    auto *item = static_cast<MP4ItmfItem *>(std::calloc(1, sizeof(MP4ItmfItem)));
    if (!item) return nullptr;
    item->code = CopyString(code);
    if (numData > 0) {
        item->dataList.elements = static_cast<MP4ItmfData *>(std::calloc(numData, sizeof(MP4ItmfData)));
        item->dataList.size = item->dataList.elements ? numData : 0;
    }
    if (!item->code || (numData > 0 && !item->dataList.elements)) {
        MP4ItmfItemFree(item);
        return nullptr;
    }
    return item;
}

// Not for records inside a list: those are part of one array and go with MP4ItmfItemListFree.
void MP4ItmfItemFree(MP4ItmfItem *item) {
    if (!item) return;
    FreeItemFields(*item);
    std::free(item);
}

void MP4ItmfItemListFree(MP4ItmfItemList *list) {
    if (!list) return;
    for (uint32_t i = 0; i < list->size && list->elements; ++i)
        FreeItemFields(list->elements[i]);
    std::free(list->elements);
    std::free(list);
}

MP4ItmfItemList *MP4ItmfGetItemsByMeaning(MP4FileHandle hFile, const char *meaning, const char *name) {
    if (!meaning) return nullptr;
    try {
        // A null name matches every name under the meaning.
        return ListItems(hFile, [&](const Item &item) {
            return item.code == FourCC("----") && item.mean == meaning && (!name || item.name == name);
        });
    } catch (const std::exception &) {
        return nullptr;
    }
}

MP4ItmfItemList *MP4ItmfGetItemsByCode(MP4FileHandle hFile, const char *code) {
    uint32_t wanted = FourCCOf(code);
    if (!wanted) return nullptr;
    try {
        return ListItems(hFile, [&](const Item &item) { return item.code == wanted; });
    } catch (const std::exception &) {
        return nullptr;
    }
}

bool MP4ItmfAddItem(MP4FileHandle hFile, const MP4ItmfItem *item) {
    File *file = FromHandle(hFile);
    if (!file || !file->writable() || !item) return false;
    uint32_t code = FourCCOf(item->code);
    if (!code) return false;
    bool freeForm = code == FourCC("----");
    // A "----" item is identified by its meaning and name, so the meaning must not be empty; an
    // empty name is accepted, a null one is not.
    if (freeForm && (!item->mean || !item->name || !*item->mean)) return false;
    if (item->dataList.size > 0 && !item->dataList.elements) return false;
    try {
        Item added;
        added.id = file->NewItemId();
        added.code = code;
        if (freeForm) {
            added.mean = item->mean;
            added.name = item->name;
        }
        for (uint32_t i = 0; i < item->dataList.size; ++i) {
            const MP4ItmfData &d = item->dataList.elements[i];
            // Returning here leaves the file as it was, because the new item joins the list after
            // all its elements are copied.
            if (!d.value && d.valueSize > 0) return false;
            DataElement e;
            e.typeSet = d.typeSetIdentifier;
            // Keeps the 24 bits a type code has, so -1 would become 0xFFFFFF.
            e.typeCode = uint32_t(d.typeCode) & 0xFFFFFF;
            e.locale = d.locale;
            if (d.valueSize > 0) e.value = Bytes(std::vector<uint8_t>(d.value, d.value + d.valueSize));
            added.data.push_back(std::move(e));
        }
        file->items().push_back(std::move(added));
        file->dirty = true;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool MP4ItmfRemoveItem(MP4FileHandle hFile, const MP4ItmfItem *item) {
    File *file = FromHandle(hFile);
    if (!file || !file->writable() || !item) return false;
    // The handle alone decides; the other fields of the record are not compared.
    auto id = uint64_t(reinterpret_cast<uintptr_t>(item->handle));
    auto &items = file->items();
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->id == id) {
            items.erase(it);
            file->dirty = true;
            return true;
        }
    }
    return false;
}
