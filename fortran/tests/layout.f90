! The module's mirror of the C interface as this compiler lays it out, in the lines the C layout
! program prints (constant NAME VALUE, struct NAME SIZE, field STRUCT NAME OFFSET): the Python
! suite holds every line against the C compiler's.
program layout
  use, intrinsic :: iso_c_binding, only: c_intptr_t, c_loc, c_ptr, c_sizeof
  use gen_test_system
  implicit none
  type(gts_options), target :: options
  type(gts_error), target :: error
  type(gts_system), target :: system
  type(gts_score), target :: score
  type(gts_file_report), target :: report

  call constant('GTS_OK', GTS_OK)
  call constant('GTS_ARGUMENT', GTS_ARGUMENT)
  call constant('GTS_FILE', GTS_FILE)
  call constant('GTS_MEMORY', GTS_MEMORY)
  call constant('GTS_INVALID_SYSTEM', GTS_INVALID_SYSTEM)
  call constant('GTS_SOLUTION', GTS_SOLUTION)
  call constant('GTS_MESSAGE_CAPACITY', GTS_MESSAGE_CAPACITY)
  call constant('GTS_MIN_ORDER', GTS_MIN_ORDER)
  call constant('GTS_MAX_ORDER', GTS_MAX_ORDER)
  call constant('GTS_SPECTRUM_ONE_LARGE', GTS_SPECTRUM_ONE_LARGE)
  call constant('GTS_SPECTRUM_ONE_SMALL', GTS_SPECTRUM_ONE_SMALL)
  call constant('GTS_SPECTRUM_GEOMETRIC', GTS_SPECTRUM_GEOMETRIC)
  call constant('GTS_SPECTRUM_ARITHMETIC', GTS_SPECTRUM_ARITHMETIC)
  call constant('GTS_SPECTRUM_RANDOM', GTS_SPECTRUM_RANDOM)
  call constant('GTS_SOLUTION_RULE', GTS_SOLUTION_RULE)
  call constant('GTS_SOLUTION_ONES', GTS_SOLUTION_ONES)
  call constant('GTS_SOLUTION_RANDOM', GTS_SOLUTION_RANDOM)
  call constant('GTS_PRECISION_DOUBLE', GTS_PRECISION_DOUBLE)
  call constant('GTS_PRECISION_SINGLE', GTS_PRECISION_SINGLE)
  call constant('GTS_ON_PURPOSE_NONE', GTS_ON_PURPOSE_NONE)
  call constant('GTS_ON_PURPOSE_SINGULAR', GTS_ON_PURPOSE_SINGULAR)
  call constant('GTS_ON_PURPOSE_INDEFINITE', GTS_ON_PURPOSE_INDEFINITE)
  call constant('GTS_DEFAULT_SEED', GTS_DEFAULT_SEED)

  call struct('gts_options', c_sizeof(options))
  call field('gts_options', 'size', c_loc(options), c_loc(options%size))
  call field('gts_options', 'seed', c_loc(options), c_loc(options%seed))
  call field('gts_options', 'condition', c_loc(options), c_loc(options%condition))
  call field('gts_options', 'spectrum', c_loc(options), c_loc(options%spectrum))
  call field('gts_options', 'solution', c_loc(options), c_loc(options%solution))
  call field('gts_options', 'precision', c_loc(options), c_loc(options%precision))
  call field('gts_options', 'failure', c_loc(options), c_loc(options%failure))
  call struct('gts_error', c_sizeof(error))
  call field('gts_error', 'status', c_loc(error), c_loc(error%status))
  call field('gts_error', 'line', c_loc(error), c_loc(error%line))
  call field('gts_error', 'error_number', c_loc(error), c_loc(error%error_number))
  call field('gts_error', 'message', c_loc(error), c_loc(error%message))
  call struct('gts_system', c_sizeof(system))
  call field('gts_system', 'order', c_loc(system), c_loc(system%order))
  call field('gts_system', 'm', c_loc(system), c_loc(system%m))
  call field('gts_system', 'b', c_loc(system), c_loc(system%b))
  call field('gts_system', 'x', c_loc(system), c_loc(system%x))
  call field('gts_system', 'condition', c_loc(system), c_loc(system%condition))
  call field('gts_system', 'options', c_loc(system), c_loc(system%options))
  call struct('gts_score', c_sizeof(score))
  call field('gts_score', 'largest_error', c_loc(score), c_loc(score%largest_error))
  call field('gts_score', 'relative_error', c_loc(score), c_loc(score%relative_error))
  call field('gts_score', 'scaled_residual', c_loc(score), c_loc(score%scaled_residual))
  call field('gts_score', 'forward_error_ratio', c_loc(score), c_loc(score%forward_error_ratio))
  call field('gts_score', 'residual_passed', c_loc(score), c_loc(score%residual_passed))
  call field('gts_score', 'forward_error_passed', c_loc(score), c_loc(score%forward_error_passed))
  call field('gts_score', 'forward_error_judged', c_loc(score), c_loc(score%forward_error_judged))
  call field('gts_score', 'first_non_finite', c_loc(score), c_loc(score%first_non_finite))
  call field('gts_score', 'whole_numbers', c_loc(score), c_loc(score%whole_numbers))
  call field('gts_score', 'passed', c_loc(score), c_loc(score%passed))
  call struct('gts_file_report', c_sizeof(report))
  call field('gts_file_report', 'order_read', c_loc(report), c_loc(report%order_read))
  call field('gts_file_report', 'order', c_loc(report), c_loc(report%order))
  call field('gts_file_report', 'm_norm', c_loc(report), c_loc(report%m_norm))
  call field('gts_file_report', 'b_norm', c_loc(report), c_loc(report%b_norm))
  call field('gts_file_report', 'condition', c_loc(report), c_loc(report%condition))
  call field('gts_file_report', 'same_as_this_build', c_loc(report), &
             c_loc(report%same_as_this_build))
  call field('gts_file_report', 'first_difference_line', c_loc(report), &
             c_loc(report%first_difference_line))
  call field('gts_file_report', 'final_line_feed', c_loc(report), c_loc(report%final_line_feed))
  call field('gts_file_report', 'not_positive_definite_as_asked', c_loc(report), &
             c_loc(report%not_positive_definite_as_asked))

contains

  subroutine constant(name, value)
    character(len=*), intent(in) :: name
    integer, intent(in) :: value
    print '(a, a, a, i0)', 'constant ', name, ' ', value
  end subroutine constant

  subroutine struct(name, size)
    character(len=*), intent(in) :: name
    integer(kind(c_sizeof(error))), intent(in) :: size
    print '(a, a, a, i0)', 'struct ', name, ' ', size
  end subroutine struct

  subroutine field(struct_name, name, base, at)
    character(len=*), intent(in) :: struct_name, name
    type(c_ptr), intent(in) :: base, at
    print '(a, a, a, a, a, i0)', 'field ', struct_name, ' ', name, ' ', &
      transfer(at, 0_c_intptr_t) - transfer(base, 0_c_intptr_t)
  end subroutine field
end program layout
