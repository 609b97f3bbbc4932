! gen_test_system for Fortran 2008: the library's C interface (gen_test_system/gen_test_system_c.h)
! through iso_c_binding, and a layer over it that keeps a system in allocatable arrays.
!
! Compile this file with your program and link libgen_test_system, e.g.
!   gfortran gen_test_system.f90 solver.f90 $(pkg-config --libs gen_test_system)
!
! M is row by row in the C interface; being symmetric bit for bit, it is also its own
! column-major form, so m(i, j) here is M's element (i, j) and goes to LAPACK as it is.
! Every call fills a gts_error: status GTS_OK, or the kind of failure and its message
! (gts_message gives it as a Fortran string). No call prints, stops or changes the program's
! signal handlers or CPU mask. The bind(c) types and the constants mirror the C header field for
! field; the suite holds them against the layout a C compiler gives it.
module gen_test_system
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int, c_long, c_loc, c_null_char, &
                                         c_null_ptr, c_ptr, c_size_t, c_sizeof, c_f_pointer, &
                                         c_associated
  implicit none
  private

  ! gts_status
  integer(c_int), parameter, public :: GTS_OK = 0, GTS_ARGUMENT = 1, GTS_FILE = 2, &
                                       GTS_MEMORY = 3, GTS_INVALID_SYSTEM = 4, GTS_SOLUTION = 5
  integer(c_int), parameter, public :: GTS_MESSAGE_CAPACITY = 1024
  ! The orders of the default system; with a solution other than the rule's, 1 to GTS_MAX_ORDER.
  integer(c_int), parameter, public :: GTS_MIN_ORDER = 100, GTS_MAX_ORDER = 700
  ! gts_spectrum, gts_solution_kind, gts_precision, and the default system's seed
  integer(c_int), parameter, public :: GTS_SPECTRUM_ONE_LARGE = 0, GTS_SPECTRUM_ONE_SMALL = 1, &
                                       GTS_SPECTRUM_GEOMETRIC = 2, GTS_SPECTRUM_ARITHMETIC = 3, &
                                       GTS_SPECTRUM_RANDOM = 4
  integer(c_int), parameter, public :: GTS_SOLUTION_RULE = 0, GTS_SOLUTION_ONES = 1, &
                                       GTS_SOLUTION_RANDOM = 2
  integer(c_int), parameter, public :: GTS_PRECISION_DOUBLE = 0, GTS_PRECISION_SINGLE = 1
  ! gts_on_purpose
  integer(c_int), parameter, public :: GTS_ON_PURPOSE_NONE = 0, GTS_ON_PURPOSE_SINGULAR = 1, &
                                       GTS_ON_PURPOSE_INDEFINITE = 2
  integer(c_int), parameter, public :: GTS_DEFAULT_SEED = 853

  ! What a system is made of; gts_options_init() gives the default system's, size set.
  type, bind(c), public :: gts_options
    integer(c_size_t) :: size = 0
    integer(c_int) :: seed = GTS_DEFAULT_SEED
    real(c_double) :: condition = 0
    integer(c_int) :: spectrum = GTS_SPECTRUM_GEOMETRIC
    integer(c_int) :: solution = GTS_SOLUTION_RULE
    integer(c_int) :: precision = GTS_PRECISION_DOUBLE
    integer(c_int) :: failure = GTS_ON_PURPOSE_NONE
  end type gts_options

  ! What went wrong: line for GTS_INVALID_SYSTEM, error_number (errno) for GTS_FILE.
  type, bind(c), public :: gts_error
    integer(c_int) :: status = GTS_OK
    integer(c_long) :: line = 0
    integer(c_int) :: error_number = 0
    character(kind=c_char) :: message(GTS_MESSAGE_CAPACITY) = c_null_char
  end type gts_error

  ! How close an answer comes; the passed fields are 1 for passed, 0 for failed.
  type, bind(c), public :: gts_score
    real(c_double) :: largest_error = 0
    real(c_double) :: relative_error = 0
    real(c_double) :: scaled_residual = 0
    real(c_double) :: forward_error_ratio = 0
    integer(c_int) :: residual_passed = 0
    integer(c_int) :: forward_error_passed = 0
    integer(c_int) :: forward_error_judged = 0
    ! The first i (counting from 0) where x^(i + 1) is not finite; -1 if none.
    integer(c_int) :: first_non_finite = -1
    integer(c_int) :: whole_numbers = 0
    integer(c_int) :: passed = 0
  end type gts_score

  ! A system of order n: m(n, n), b(n) and the known solution x(n). condition is kappa_1(M), or
  ! 0 where it is not yet known: gts_condition gives it on demand, as every face does. options
  ! is what the system was made of, which its score takes (a single-precision system is judged
  ! with u = 2^-24); a size of 0 stands for none given, judged as the default system.
  type, public :: gts_test_system
    integer(c_int) :: order = 0
    real(c_double), allocatable :: m(:, :), b(:), x(:)
    real(c_double) :: condition = 0
    type(gts_options) :: options
  end type gts_test_system

  ! The C interface's view of a system, in the caller's arrays.
  type, bind(c), public :: gts_system
    integer(c_int) :: order = 0
    type(c_ptr) :: m = c_null_ptr, b = c_null_ptr, x = c_null_ptr
    real(c_double) :: condition = 0
    type(c_ptr) :: options = c_null_ptr
  end type gts_system

  ! What reading a system file found besides its values (the flags are 1 for true).
  type, bind(c), public :: gts_file_report
    integer(c_int) :: order_read = 0, order = 0
    real(c_double) :: m_norm = 0, b_norm = 0, condition = 0
    integer(c_int) :: same_as_this_build = 0
    integer(c_long) :: first_difference_line = 0
    integer(c_int) :: final_line_feed = 0
    integer(c_int) :: not_positive_definite_as_asked = 0
  end type gts_file_report

  interface
    function c_version() bind(c, name='gts_version')
      import :: c_ptr
      type(c_ptr) :: c_version
    end function c_version

    integer(c_int) function c_sizes(order, m_length, vector_length, error) &
        bind(c, name='gts_sizes')
      import :: c_int, c_size_t, gts_error
      integer(c_int), value :: order
      integer(c_size_t), intent(out) :: m_length, vector_length
      type(gts_error), intent(inout) :: error
    end function c_sizes

    integer(c_int) function c_make(order, options, threads, m, b, x, error) &
        bind(c, name='gts_make')
      import :: c_int, c_ptr, gts_error
      integer(c_int), value :: order
      type(c_ptr), value :: options
      integer(c_int), value :: threads
      type(c_ptr), value :: m, b, x
      type(gts_error), intent(inout) :: error
    end function c_make

    integer(c_int) function c_write_order(order, options, threads, path, error) &
        bind(c, name='gts_write_order')
      import :: c_char, c_int, c_ptr, gts_error
      integer(c_int), value :: order
      type(c_ptr), value :: options
      integer(c_int), value :: threads
      character(kind=c_char), intent(in) :: path(*)
      type(gts_error), intent(inout) :: error
    end function c_write_order

    integer(c_int) function c_write(system, path, error) bind(c, name='gts_write')
      import :: c_char, c_int, gts_system, gts_error
      type(gts_system), intent(in) :: system
      character(kind=c_char), intent(in) :: path(*)
      type(gts_error), intent(inout) :: error
    end function c_write

    integer(c_int) function c_reader_open(path, reader, order, error) &
        bind(c, name='gts_reader_open')
      import :: c_char, c_int, c_ptr, gts_error
      character(kind=c_char), intent(in) :: path(*)
      type(c_ptr), intent(out) :: reader
      integer(c_int), intent(out) :: order
      type(gts_error), intent(inout) :: error
    end function c_reader_open

    integer(c_int) function c_reader_check(reader, strict, options, m, b, x, report, error) &
        bind(c, name='gts_reader_check')
      import :: gts_file_report, c_int, c_ptr, gts_error
      type(c_ptr), value :: reader
      integer(c_int), value :: strict
      type(c_ptr), value :: options
      type(c_ptr), value :: m, b, x
      type(gts_file_report), intent(inout) :: report
      type(gts_error), intent(inout) :: error
    end function c_reader_check

    subroutine c_reader_close(reader) bind(c, name='gts_reader_close')
      import :: c_ptr
      type(c_ptr), value :: reader
    end subroutine c_reader_close

    integer(c_int) function c_condition(system, condition, error) bind(c, name='gts_condition')
      import :: c_double, c_int, gts_system, gts_error
      type(gts_system), intent(in) :: system
      real(c_double), intent(out) :: condition
      type(gts_error), intent(inout) :: error
    end function c_condition

    integer(c_int) function c_score_solution(system, x_hat, length, score, error) &
        bind(c, name='gts_score_solution')
      import :: c_int, c_ptr, c_size_t, gts_system, gts_error, gts_score
      type(gts_system), intent(in) :: system
      type(c_ptr), value :: x_hat
      integer(c_size_t), value :: length
      type(gts_score), intent(inout) :: score
      type(gts_error), intent(inout) :: error
    end function c_score_solution

    integer(c_int) function c_reference_solution(system, x, length, error) &
        bind(c, name='gts_reference_solution')
      import :: c_int, c_ptr, c_size_t, gts_system, gts_error
      type(gts_system), intent(in) :: system
      type(c_ptr), value :: x
      integer(c_size_t), value :: length
      type(gts_error), intent(inout) :: error
    end function c_reference_solution
  end interface

  public :: gts_version, gts_message, gts_options_init, gts_make, gts_read, gts_write, &
            gts_write_order, gts_condition, gts_score_solution, gts_reference_solution

contains

  ! The default system's options with their size set, as GTS_OPTIONS_INIT gives them.
  function gts_options_init() result(options)
    type(gts_options) :: options
    options%size = c_sizeof(options)
  end function gts_options_init

  ! The library's version, "MAJOR.MINOR.PATCH".
  function gts_version() result(version)
    character(len=:), allocatable :: version
    version = from_c(c_version())
  end function gts_version

  ! The message of a failure; empty for GTS_OK.
  function gts_message(error) result(message)
    type(gts_error), intent(in) :: error
    character(len=:), allocatable :: message
    message = up_to_nul(error%message)
  end function gts_message

  ! Makes the system of order (100 to 700; 1 to 700 with a solution other than the rule's) and
  ! options (absent: the default system; see gen_test_system(1)) into system, on up to threads
  ! threads (absent or 0: as many as the process may use). The same bits for every thread
  ! count. Options the library cannot make are refused with GTS_ARGUMENT and its reason.
  subroutine gts_make(order, system, error, threads, options)
    integer, intent(in) :: order
    type(gts_test_system), intent(out), target :: system
    type(gts_error), intent(out) :: error
    integer, intent(in), optional :: threads
    type(gts_options), intent(in), target, optional :: options
    type(gts_system) :: room
    call allocate_system(int(order, c_int), system)
    room = view(system)
    error%status = c_make(int(order, c_int), options_of(options), thread_count(threads), room%m, &
                          room%b, room%x, error)
    if (error%status == GTS_OK) call made_of(system, int(order, c_int), options)
  end subroutine gts_make

  ! Reads and checks the system file at path ("-": standard input) as check_test_system does;
  ! with strict, a file is valid only if it is byte for byte what this build writes; options,
  ! what the file was written with (absent: judged on what it shows). report, where given,
  ! receives what the check found, as far as it got.
  subroutine gts_read(path, system, error, strict, options, report)
    character(len=*), intent(in) :: path
    type(gts_test_system), intent(out), target :: system
    type(gts_error), intent(out) :: error
    logical, intent(in), optional :: strict
    type(gts_options), intent(in), target, optional :: options
    type(gts_file_report), intent(out), optional :: report
    type(c_ptr) :: reader
    type(gts_file_report) :: found
    type(gts_system) :: room
    integer(c_int) :: order, strictness
    integer(c_size_t) :: m_length, vector_length
    strictness = 0
    if (present(strict)) then
      if (strict) strictness = 1
    end if
    error%status = c_reader_open(path//c_null_char, reader, order, error)
    if (error%status /= GTS_OK) return
    call allocate_system(order, system)
    room = view(system)
    ! Past every order served there is no room, and the check gives the verdict alone: a valid
    ! file of such an order is then refused as gts_sizes refuses it.
    error%status = c_reader_check(reader, strictness, options_of(options), room%m, room%b, &
                                  room%x, found, error)
    if (error%status == GTS_OK .and. .not. allocated(system%m)) &
      error%status = c_sizes(order, m_length, vector_length, error)
    if (error%status == GTS_OK) then
      call made_of(system, order, options)
      system%condition = found%condition
    end if
    call c_reader_close(reader)
    if (present(report)) report = found
  end subroutine gts_read

  ! Writes system as a system file to path ("-": standard output), replacing a regular file
  ! whole or not at all.
  subroutine gts_write(system, path, error)
    type(gts_test_system), intent(in), target :: system
    character(len=*), intent(in) :: path
    type(gts_error), intent(out) :: error
    error%status = c_write(view(system), path//c_null_char, error)
  end subroutine gts_write

  ! Makes the system of order and options (absent: the default system) and writes it to path
  ! as it is formed: the fastest way to a file. Options are refused as gts_make refuses them.
  subroutine gts_write_order(order, path, error, threads, options)
    integer, intent(in) :: order
    character(len=*), intent(in) :: path
    type(gts_error), intent(out) :: error
    integer, intent(in), optional :: threads
    type(gts_options), intent(in), target, optional :: options
    error%status = c_write_order(int(order, c_int), options_of(options), thread_count(threads), &
                                 path//c_null_char, error)
  end subroutine gts_write_order

  ! kappa_1(M), estimated from M's Cholesky factor (system%condition where it is set): what the
  ! other faces give for a condition not yet known.
  subroutine gts_condition(system, condition, error)
    type(gts_test_system), intent(in), target :: system
    real(c_double), intent(out) :: condition
    type(gts_error), intent(out) :: error
    error%status = c_condition(view(system), condition, error)
  end subroutine gts_condition

  ! Scores a solver's answer x_hat, of order values, against system.
  subroutine gts_score_solution(system, x_hat, score, error)
    type(gts_test_system), intent(in), target :: system
    real(c_double), intent(in), target, contiguous :: x_hat(:)
    type(gts_score), intent(out) :: score
    type(gts_error), intent(out) :: error
    error%status = c_score_solution(view(system), first(x_hat), size(x_hat, kind=c_size_t), &
                                    score, error)
  end subroutine gts_score_solution

  ! What a backward-stable solver reaches on this very system: M x = b solved by Cholesky.
  subroutine gts_reference_solution(system, x, error)
    type(gts_test_system), intent(in), target :: system
    real(c_double), intent(out), allocatable, target :: x(:)
    type(gts_error), intent(out) :: error
    allocate (x(max(system%order, 0)))
    error%status = c_reference_solution(view(system), first(x), size(x, kind=c_size_t), error)
  end subroutine gts_reference_solution

  ! The arrays of order, up to the largest order any options serve; past it none, and the
  ! library's call, given no room, refuses the order. The orders below it that the options do
  ! not serve are the library's to refuse too: gts_sizes knows the default system's alone.
  subroutine allocate_system(order, system)
    integer(c_int), intent(in) :: order
    type(gts_test_system), intent(inout) :: system
    integer(c_int) :: n
    if (order > GTS_MAX_ORDER) return
    n = max(order, 0_c_int)
    allocate (system%m(n, n), system%b(n), system%x(n))
  end subroutine allocate_system

  ! What a system the library filled is: its order and the options it was made or read with.
  subroutine made_of(system, order, options)
    type(gts_test_system), intent(inout) :: system
    integer(c_int), intent(in) :: order
    type(gts_options), intent(in), optional :: options
    system%order = order
    if (present(options)) system%options = options
  end subroutine made_of

  ! The C interface's view of system: the library reads its arrays in place.
  function view(system) result(viewed)
    type(gts_test_system), intent(in), target :: system
    type(gts_system) :: viewed
    viewed = gts_system(system%order, c_null_ptr, c_null_ptr, c_null_ptr, system%condition, &
                        c_null_ptr)
    if (system%options%size /= 0) viewed%options = c_loc(system%options)
    if (allocated(system%m)) viewed%m = first_of_matrix(system%m)
    if (allocated(system%b)) viewed%b = first(system%b)
    if (allocated(system%x)) viewed%x = first(system%x)
  end function view

  ! The address of a vector's first element; NULL for an empty one, which the library refuses
  ! before it reads anything.
  function first(vector) result(address)
    real(c_double), intent(in), target, contiguous :: vector(:)
    type(c_ptr) :: address
    address = c_null_ptr
    if (size(vector) > 0) address = c_loc(vector(1))
  end function first

  function first_of_matrix(matrix) result(address)
    real(c_double), intent(in), target, contiguous :: matrix(:, :)
    type(c_ptr) :: address
    address = c_null_ptr
    if (size(matrix) > 0) address = c_loc(matrix(1, 1))
  end function first_of_matrix

  ! The address of the options, or NULL (the default system) where there are none.
  type(c_ptr) function options_of(options)
    type(gts_options), intent(in), target, optional :: options
    options_of = c_null_ptr
    if (present(options)) options_of = c_loc(options)
  end function options_of

  integer(c_int) function thread_count(threads)
    integer, intent(in), optional :: threads
    thread_count = 0
    if (present(threads)) thread_count = int(threads, c_int)
  end function thread_count

  ! A static C string as a Fortran string; none of the library's is longer than a message.
  function from_c(text) result(string)
    type(c_ptr), intent(in) :: text
    character(len=:), allocatable :: string
    character(kind=c_char), pointer :: characters(:)
    string = ''
    if (.not. c_associated(text)) return
    call c_f_pointer(text, characters, [GTS_MESSAGE_CAPACITY])
    string = up_to_nul(characters)
  end function from_c

  ! The characters before the first NUL, as a Fortran string.
  function up_to_nul(characters) result(string)
    character(kind=c_char), intent(in) :: characters(:)
    character(len=:), allocatable :: string
    integer :: length
    length = 0
    do while (length < size(characters))
      if (characters(length + 1) == c_null_char) exit
      length = length + 1
    end do
    allocate (character(len=length) :: string)
    string = transfer(characters(1:length), string)
  end function up_to_nul
end module gen_test_system
