// The module's entry, factory and descriptor, and what the module exports.
#include "ClapTestSupport.h"
#include "ProductInfo.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <set>

namespace claptest {
namespace {

// Defined symbols of the dynamic symbol table, with their ELF type.
std::map<std::string, int> exportedSymbols(const std::string& path) {
    // Reads the whole file into memory. A path that cannot be opened gives an empty buffer.
    // Anything shorter than an ELF64 header returns an empty map, so the caller sees zero exports
    // instead of a crash.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> symbols;
    if (file.size() < sizeof(Elf64_Ehdr)) return symbols;
    Elf64_Ehdr eh;
    // The header is copied out with memcpy instead of being cast in place, so the buffer's
    // alignment does not matter. Only the 64-bit layout is assumed from here on.
    std::memcpy(&eh, file.data(), sizeof eh);
    // Copies section header i from e_shoff plus i times e_shentsize. It steps by the header's own
    // entry size, not by sizeof(Elf64_Shdr).
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = section(i);
        // Only the dynamic symbol table is examined. These are the names a loader can resolve at
        // run time, so symbols that exist only in the static table are ignored.
        if (sh.sh_type != SHT_DYNSYM) continue;
        // The sh_link of a SHT_DYNSYM section is the index of its string table, which is where
        // each st_name offset points.
        const Elf64_Shdr strings = section(sh.sh_link);
        // Steps through whole entries only. For example, an sh_size of 72 with 24-byte entries
        // reads offsets 0, 24 and 48, and a partial entry at the end is never read.
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
            // Drops imported symbols (SHN_UNDEF), local bindings and nameless entries such as the
            // null symbol at index 0. What remains is what the module itself defines and exports.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL || sym.st_name == 0) continue;
            // The name is the NUL-terminated string at the string table's offset plus st_name. A
            // name that appears twice keeps the type of its last entry.
            symbols[file.data() + strings.sh_offset + sym.st_name] = ELF64_ST_TYPE(sym.st_info);
        }
    }
    return symbols;
}

// Pins the export surface: exactly one defined non-local symbol, and it must be the data object
// clap_entry.
TEST(ClapEntry, ExportsOnlyTheEntryAsData) {
    const std::map<std::string, int> symbols = exportedSymbols(kModulePath);
    // When the count is wrong, the first name in map order is printed to show what else is
    // exported.
    ASSERT_EQ(symbols.size(), 1u) << "first: " << (symbols.empty() ? "" : symbols.begin()->first);
    ASSERT_EQ(symbols.count("clap_entry"), 1u);
    // clap_entry must be a data object (STT_OBJECT), the struct that hosts look up by name, and
    // not a function.
    EXPECT_EQ(symbols.at("clap_entry"), STT_OBJECT);
}

TEST(ClapEntry, DescriptorAndFactoryAnswers) {
    std::string error;
    auto module = ClapModule::load(kModulePath, &error);
    ASSERT_TRUE(module) << error;
    const clap_plugin_entry_t* entry = module->entry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->clap_version.minor, 1u);
    EXPECT_EQ(entry->clap_version.revision, 8u);

    // Near misses of the factory id: a trailing dot, another factory's id, an empty string and an
    // upper-case form. Each must be refused, so the lookup is an exact, case-sensitive match.
    for (const char* id : {"clap.plugin-factory.", "clap.preset-discovery-factory/2", "", "CLAP.PLUGIN-FACTORY"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(entry->get_factory(id), nullptr);
    }
    EXPECT_EQ(entry->get_factory(nullptr), nullptr);
    // The one accepted id returns the very pointer that ClapModule::factory() reports, not an
    // equal copy.
    EXPECT_EQ(entry->get_factory(CLAP_PLUGIN_FACTORY_ID), module->factory());

    const clap_plugin_factory_t* factory = module->factory();
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    // Indexes past the single plugin, including UINT32_MAX, still return descriptor 0 and not
    // null.
    for (uint32_t index : {1u, 7u, UINT32_MAX}) EXPECT_EQ(factory->get_plugin_descriptor(factory, index), d);

    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 1u);
    EXPECT_EQ(d->clap_version.revision, 8u);
    EXPECT_STREQ(d->id, kPluginId);
    EXPECT_STREQ(d->name, "orbitone DXQ");
    EXPECT_STREQ(d->vendor, "Velkoria, Inc");
    EXPECT_STREQ(d->version, "2.1.2.4");
    EXPECT_STREQ(d->description, "16-bit era timbre layering synthesizer");
    // The maker's one web address, the VST3 factory's too.
    EXPECT_STREQ(d->url, (std::string(velkor::kVendorUrl) + "/help.html").c_str());
    // The first match of the eight-character suffix must sit exactly at the end of the vendor URL.
    EXPECT_EQ(std::string(velkor::kVendorUrl).find(".example"), std::string(velkor::kVendorUrl).size() - 8);
    EXPECT_STREQ(d->support_url, d->url);
    const std::string manual = d->manual_url;
    // Only the manual's file name at the end is fixed; the path in front of it is not checked.
    EXPECT_EQ(manual.substr(manual.size() - std::strlen("/DXQ_Manual.pdf")), "/DXQ_Manual.pdf");
    ASSERT_NE(d->features, nullptr);
    // features is a null-terminated list that holds exactly one entry.
    EXPECT_STREQ(d->features[0], "instrument");
    EXPECT_EQ(d->features[1], nullptr);
}

// create_plugin needs the exact formatted id and a host whose CLAP version is accepted: 0.9.9 is
// refused and 1.0.0 is taken.
TEST(ClapEntry, CreatePluginWantsTheFormattedIdAndACompatibleHost) {
    std::string error;
    auto module = ClapModule::load(kModulePath, &error);
    ASSERT_TRUE(module) << error;
    const clap_plugin_factory_t* factory = module->factory();

    TestHost host;
    // Each id is a near miss of kPluginId: truncated, with a trailing space, with the vendor
    // shortened, lower-cased, or empty.
    for (const char* id : {"com.Velkoria, Inc.orbitone", "com.Velkoria, Inc.orbitone DXQ ", "com.Velkoria.orbitone DXQ",
                           "com.velkoria, inc.orbitone dxq", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(host.createPlugin(*module, id), nullptr);
    }
    // A null id and a null host are each refused.
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, kPluginId), nullptr);
    host.setVersion({0, 9, 9});
    EXPECT_EQ(host.createPlugin(*module, kPluginId), nullptr);

    host.setVersion({1, 0, 0});
    const clap_plugin_t* plugin = host.createPlugin(*module, kPluginId);
    ASSERT_NE(plugin, nullptr);
    // The instance's desc is the factory's own descriptor pointer.
    EXPECT_EQ(plugin->desc, factory->get_plugin_descriptor(factory, 0));
    EXPECT_NE(plugin->plugin_data, nullptr);
    // Two instances are two objects.
    TestHost second;
    const clap_plugin_t* other = second.createPlugin(*module, kPluginId);
    ASSERT_NE(other, nullptr);
    // Each instance gets its own plugin_data.
    EXPECT_NE(other->plugin_data, plugin->plugin_data);
    // Destroyed without init: nothing was loaded, nothing to undo.
    second.destroy();
    host.destroy();
}

} // namespace
} // namespace claptest
