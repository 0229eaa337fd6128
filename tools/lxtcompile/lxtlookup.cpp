// lxtlookup: looks words up in a thesaurus file as the program's thesaurus
// does, for measuring a file against lists of words.
//
//   lxtlookup LXT [WORD]...
//
// Words come from the arguments, else from standard input one a line, in
// UTF-8. For each: the word, the word whose meanings are shown (the word
// itself, or the base form the look-up fell back to) and the number of its
// meanings, tab-separated; 0 and the word itself when it is not found.
#include <iostream>
#include <string>
#include <vector>

#include "spell/lx3thesaurusfile.h"
#include "spell/lxcodepage.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: lxtlookup LXT [WORD]...\n";
        return 2;
    }
    spell::TThesaurusFile file;
    file.WriteFilename(argv[1]);
    file.LoadFile();
    if (!file.Loaded()) {
        std::cerr << "lxtlookup: " << argv[1] << ": missing, unreadable or damaged\n";
        return 1;
    }
    std::vector<std::string> words(argv + 2, argv + argc);
    if (words.empty())
        for (std::string line; std::getline(std::cin, line);) words.push_back(line);
    for (const auto& word : words) {
        std::string bytes;
        const bool fits = spell::Cp1252FromUtf8(word, bytes);
        const bool found = fits && file.LookupWord(bytes);
        std::cout << word << '\t' << (found ? spell::Utf8FromCp1252(file.ShownWord()) : word) << '\t'
                  << (found ? file.Contexts().size() : 0) << '\n';
    }
    return 0;
}
