/* Embeds one build-time file as read-only bytes: EMBED_SYMBOL marks its first
   byte, EMBED_SYMBOL##End the byte after its last. Built with
   -DEMBED_FILE="path" -DEMBED_SYMBOL=Name for both ELF and PE targets. */
#define JOIN2(a, b) a##b
#define JOIN(a, b) JOIN2(a, b)
#define SYM(x) JOIN(__USER_LABEL_PREFIX__, x)

#ifdef _WIN32
        .section .rdata,"dr"
#else
        .section .rodata
#endif
        .globl SYM(EMBED_SYMBOL)
        .globl SYM(JOIN(EMBED_SYMBOL, End))
        .balign 16
SYM(EMBED_SYMBOL):
        .incbin EMBED_FILE
SYM(JOIN(EMBED_SYMBOL, End)):
        .byte 0
#ifndef _WIN32
        .section .note.GNU-stack,"",@progbits
#endif
