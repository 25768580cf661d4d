// The reset vector and the way to 64-bit mode. The processor starts in real mode at 0xFFFFFFF0
// (the top of the flash) with a code segment whose base is 0xFFFF0000; the jump there leads to
// .sec_entry, placed at 0xFFFFF000 by sec.ld. That code loads a flat GDT, enters 32-bit
// protected mode, identity-maps the first 4 GiB with 2 MiB pages in the six pages at 0x800000,
// turns on SSE, PAE and long mode, and calls SecStartup on a stack at the top of temporary RAM
// (0x810000 + 64 KiB). Also here: the exception entry stubs and the temporary RAM migration,
// which must move the stack under its own feet.

#define PAGE_TABLES 0x800000
#define TEMP_RAM_TOP 0x820000
#define ENTRY_OFFSET 0xF000 /* .sec_entry within the reset code segment */

        .section .sec_entry, "ax"
        .code16
Entry16:
        cli
        cld
        xorl    %eax, %eax
        movl    %eax, %cr3
        lgdtl   %cs:(GdtDescriptor - Entry16 + ENTRY_OFFSET)
        movl    %cr0, %eax
        orl     $1, %eax
        movl    %eax, %cr0
        ljmpl   $0x10, $Entry32

        .code32
Entry32:
        movw    $0x08, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    %ax, %fs
        movw    %ax, %gs

        // PML4[0] -> PDPT; PDPT[0..3] -> four page directories; 2048 2-MiB pages.
        movl    $PAGE_TABLES, %edi
        xorl    %eax, %eax
        movl    $(6 * 4096 / 4), %ecx
        rep stosl
        movl    $(PAGE_TABLES + 0x1003), PAGE_TABLES
        movl    $(PAGE_TABLES + 0x2003), PAGE_TABLES + 0x1000
        movl    $(PAGE_TABLES + 0x3003), PAGE_TABLES + 0x1008
        movl    $(PAGE_TABLES + 0x4003), PAGE_TABLES + 0x1010
        movl    $(PAGE_TABLES + 0x5003), PAGE_TABLES + 0x1018
        movl    $(PAGE_TABLES + 0x2000), %edi
        movl    $0x83, %eax
        movl    $2048, %ecx
1:      movl    %eax, (%edi)
        addl    $0x200000, %eax
        addl    $8, %edi
        loop    1b

        movl    %cr0, %eax
        andl    $~0x4, %eax             // no x87 emulation
        orl     $0x2, %eax              // monitor coprocessor
        movl    %eax, %cr0
        movl    %cr4, %eax
        orl     $0x620, %eax            // PAE, OSFXSR, OSXMMEXCPT
        movl    %eax, %cr4
        movl    $PAGE_TABLES, %eax
        movl    %eax, %cr3
        movl    $0xC0000080, %ecx       // EFER.LME
        rdmsr
        orl     $0x100, %eax
        wrmsr
        movl    %cr0, %eax
        orl     $0x80000000, %eax
        movl    %eax, %cr0
        ljmpl   $0x18, $Entry64

        .code64
Entry64:
        movw    $0x08, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    %ax, %fs
        movw    %ax, %gs
        movq    $TEMP_RAM_TOP, %rsp
        xorl    %ebp, %ebp
        fninit
        call    SecStartup
2:      hlt
        jmp     2b

        .p2align 3
Gdt:
        .quad   0                       // null
        .quad   0x00CF93000000FFFF      // 0x08 flat data
        .quad   0x00CF9B000000FFFF      // 0x10 32-bit code
        .quad   0x00AF9B000000FFFF      // 0x18 64-bit code
GdtEnd:
GdtDescriptor:
        .word   GdtEnd - Gdt - 1
        .long   Gdt

        .section .reset_vector, "ax"
        .code16
        .globl  ResetVector
ResetVector:
        jmp     Entry16
        .balign 16, 0

// Exception entry: one stub per vector pushes its number; the common part hands it to the C++
// reporter, which ends the machine.
        .text
        .code64
        .globl  SecExceptionStubs
        .p2align 4
SecExceptionStubs:
        .set    vector, 0
        .rept   32
        .p2align 4
        pushq   $vector
        jmp     ExceptionCommon
        .set    vector, vector + 1
        .endr
ExceptionCommon:
        popq    %rdi
        andq    $-16, %rsp
        call    SecReportException
3:      hlt
        jmp     3b

// EFI_STATUS EFIAPI SecTemporaryRamMigration(PeiServices, TemporaryMemoryBase,
//                                            PermanentMemoryBase, CopySize)
// Temporary RAM holds the heap in its lower half and the stack in its upper half; permanent
// memory gets the stack in its lower half and the heap above it. The stack and frame pointers
// (and the interrupt table, which lives on the stack) move by the stack's distance when they
// point into the old stack.
        .globl  SecTemporaryRamMigration
SecTemporaryRamMigration:
        pushq   %rsi
        pushq   %rdi
        movq    %r9, %r10
        shrq    $1, %r10                // half
        // heap: [Temp, +half) -> [Perm + half, +half)
        movq    %rdx, %rsi
        leaq    (%r8, %r10), %rdi
        movq    %r10, %rcx
        rep movsb
        // stack: [Temp + half, +half) -> [Perm, +half)
        leaq    (%rdx, %r10), %rsi
        movq    %r8, %rdi
        movq    %r10, %rcx
        rep movsb
        // delta = Perm - (Temp + half)
        movq    %r8, %rax
        subq    %rdx, %rax
        subq    %r10, %rax
        leaq    (%rdx, %r10), %r11      // old stack [r11, rdx)
        addq    %r9, %rdx
        subq    $16, %rsp
        sidt    (%rsp)
        movq    2(%rsp), %rcx
        cmpq    %r11, %rcx
        jb      4f
        cmpq    %rdx, %rcx
        jae     4f
        addq    %rax, %rcx
        movq    %rcx, 2(%rsp)
        lidt    (%rsp)
4:      addq    $16, %rsp
        addq    %rax, %rsp
        cmpq    %r11, %rbp              // a frame pointer into the old stack moves too
        jb      5f
        cmpq    %rdx, %rbp
        jae     5f
        addq    %rax, %rbp
5:
        popq    %rdi
        popq    %rsi
        xorl    %eax, %eax
        ret
