// Reading ELF files with libelf: the loader's symbols and the container's segment.
#include "board.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace board {

namespace {

// An open ELF file, closed on every path out.
class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path& path) : path_(path)
    {
        // libelf requires this handshake before other calls; elf_begin fails without it.
        if (elf_version(EV_CURRENT) == EV_NONE)
            throw std::runtime_error("libelf is unusable: " + std::string(elf_errmsg(-1)));
        fd_ = ::open(path.c_str(), O_RDONLY);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path.string());
        // elf_begin can also succeed on an archive or on plain data, so elf_kind is what shows
        // that the file is ELF.
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (!elf_ || elf_kind(elf_) != ELF_K_ELF)
            fail("not an ELF file");
        if (gelf_getclass(elf_) != ELFCLASS32)
            fail("not a 32-bit ELF file");
        if (!gelf_getehdr(elf_, &header_))
            fail(elf_errmsg(-1));
        // The class check above and this one let the rest of the code narrow addresses to 32 bits
        // and treat the bytes as big-endian.
        if (header_.e_ident[EI_DATA] != ELFDATA2MSB || header_.e_machine != EM_MIPS)
            fail("not a big-endian MIPS ELF file");
    }
    ~ElfFile()
    {
        // The libelf handle goes first because it still refers to the descriptor.
        if (elf_)
            elf_end(elf_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would end the same handle and close the same descriptor twice.
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    [[noreturn]] void fail(const std::string& why) const
    {
        throw std::runtime_error(path_.string() + ": " + why);
    }

    Elf* elf() const { return elf_; }
    const GElf_Ehdr& header() const { return header_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    Elf* elf_ = nullptr;
    GElf_Ehdr header_{};
};

}  // namespace

// Walks the sections and gathers named symbols from each SHT_SYMTAB into one table of value and
// size. A dynamic symbol table has another type and does not count.
Symbols Symbols::load(const std::filesystem::path& file)
{
    const ElfFile elf(file);
    Symbols symbols;
    bool found_table = false;
    for (Elf_Scn* scn = elf_nextscn(elf.elf(), nullptr); scn; scn = elf_nextscn(elf.elf(), scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr))
            elf.fail(elf_errmsg(-1));
        if (shdr.sh_type != SHT_SYMTAB)
            continue;
        found_table = true;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data)
            elf.fail(elf_errmsg(-1));
        // An entry size of zero would divide by zero; such a table is read as having no entries,
        // though it still counts as found.
        const auto count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym))
                elf.fail(elf_errmsg(-1));
            // Names live in the string section that sh_link points to. A symbol whose name cannot
            // be resolved is skipped like an unnamed one, not reported.
            const char* name = elf_strptr(elf.elf(), shdr.sh_link, sym.st_name);
            if (!name || !*name || GELF_ST_TYPE(sym.st_info) == STT_SECTION ||
                GELF_ST_TYPE(sym.st_info) == STT_FILE)
                continue;
            // try_emplace keeps the first symbol of a name, so a later duplicate, such as a second
            // local label, changes nothing.
            symbols.table_.try_emplace(name, static_cast<Word>(sym.st_value),
                                       static_cast<Word>(sym.st_size));
        }
    }
    if (!found_table)
        elf.fail("no symbol table");
    return symbols;
}

Word Symbols::operator[](std::string_view name) const
{
    const auto value = find(name);
    if (!value)
        throw std::runtime_error("no symbol '" + std::string(name) + "'");
    return *value;
}

// For symbols that may be absent: a missing name gives nullopt here, where operator[] throws.
std::optional<Word> Symbols::find(std::string_view name) const
{
    const auto it = table_.find(name);
    if (it == table_.end())
        return std::nullopt;
    return it->second.first;
}

Word Symbols::size_of(std::string_view name) const
{
    const auto it = table_.find(name);
    if (it == table_.end())
        throw std::runtime_error("no symbol '" + std::string(name) + "'");
    return it->second.second;
}

// Flattens an executable with exactly one loadable segment into bytes, a load address and an entry
// point.
Image Image::from_elf_container(const std::filesystem::path& file)
{
    const ElfFile elf(file);
    if (elf.header().e_type != ET_EXEC)
        elf.fail("not an executable");
    std::size_t count = 0;
    if (elf_getphdrnum(elf.elf(), &count) != 0)
        elf.fail(elf_errmsg(-1));
    std::optional<GElf_Phdr> load;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr phdr;
        if (!gelf_getphdr(elf.elf(), static_cast<int>(i), &phdr))
            elf.fail(elf_errmsg(-1));
        if (phdr.p_type != PT_LOAD)
            continue;
        // The image is one contiguous run of bytes with one address, so a second segment has no
        // place in it.
        if (load)
            elf.fail("more than one loadable segment");
        load = phdr;
    }
    if (!load)
        elf.fail("no loadable segment");
    // Keeps the resize below from cutting off bytes that came from the file.
    if (load->p_memsz < load->p_filesz)
        elf.fail("loadable segment's memory size is below its file size");
    std::size_t file_size = 0;
    const char* raw = elf_rawfile(elf.elf(), &file_size);
    // The order matters: once p_offset is known to be within the file, the subtraction cannot
    // wrap, whereas adding offset and size could.
    if (!raw || load->p_offset > file_size || load->p_filesz > file_size - load->p_offset)
        elf.fail("loadable segment runs past the end of the file");
    Image image;
    image.bytes.assign(raw + load->p_offset, raw + load->p_offset + load->p_filesz);
    // Memory beyond the file's bytes, such as .bss, must read as zero: 0x100 file bytes with a
    // memory size of 0x140 gain 0x40 zeros.
    image.bytes.resize(load->p_memsz, 0);
    image.load_address = static_cast<Word>(load->p_vaddr);
    image.entry = static_cast<Word>(elf.header().e_entry);
    return image;
}

// A raw file carries no addresses, so the caller supplies the load address and execution starts at
// the first byte.
Image Image::from_raw(const std::filesystem::path& file, Word load_address)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    Image image;
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + file.string());
    if (image.bytes.empty())
        throw std::runtime_error(file.string() + ": empty image");
    image.load_address = load_address;
    image.entry = load_address;
    return image;
}

}  // namespace board
