! Systems on demand through the module: the system of options made and written (made.txt,
! written.txt, for the caller to hold against the independent implementation's digest), read
! back proved with its options, a single-precision system judged with u = 2^-24 only when it
! carries its options, and options the library refuses.
!   on_demand SCRATCH_FOLDER ORDER SEED CONDITION SPECTRUM SOLUTION
program on_demand
  use, intrinsic :: iso_c_binding, only: c_double
  use, intrinsic :: iso_fortran_env, only: int64
  use gen_test_system
  use expectations
  implicit none
  type(gts_test_system) :: made, read_back, single, unlabelled
  type(gts_options) :: options, refused
  type(gts_error) :: error
  type(gts_file_report) :: report
  type(gts_score) :: score
  character(len=4096) :: folder, argument
  integer :: order

  call get_command_argument(1, folder)
  call get_command_argument(2, argument)
  read (argument, *) order
  options = gts_options_init()
  call get_command_argument(3, argument)
  read (argument, *) options%seed
  call get_command_argument(4, argument)
  read (argument, *) options%condition
  call get_command_argument(5, argument)
  read (argument, *) options%spectrum
  call get_command_argument(6, argument)
  read (argument, *) options%solution

  call gts_make(order, made, error, options=options)
  call expect('made', error, GTS_OK)
  call gts_write(made, trim(folder)//'/made.txt', error)
  call expect('made written', error, GTS_OK)
  call gts_write_order(order, trim(folder)//'/written.txt', error, threads=1, options=options)
  call expect('written from its order', error, GTS_OK)
  call gts_read(trim(folder)//'/written.txt', read_back, error, strict=.true., options=options, &
                report=report)
  call expect('read with its options', error, GTS_OK)
  if (report%same_as_this_build /= 1 .or. read_back%order /= order) &
    call fail('read with its options: not proved')
  if (any(transfer(read_back%x, [0_int64]) /= transfer(made%x, [0_int64]))) &
    call fail('read with its options: another x')
  call gts_read(trim(folder)//'/written.txt', read_back, error, strict=.true.)
  call expect('read without its options', error, GTS_INVALID_SYSTEM)

  ! An answer off by a float32 solve's error passes in single precision, not in double.
  options = gts_options_init()
  options%condition = 1e5_c_double
  options%solution = GTS_SOLUTION_RANDOM
  options%precision = GTS_PRECISION_SINGLE
  call gts_make(100, single, error, options=options)
  call expect('single precision', error, GTS_OK)
  call gts_score_solution(single, single%x * (1 + 1e-6_c_double), score, error)
  call expect('single precision scored', error, GTS_OK)
  if (score%passed /= 1) call fail('single precision: judged as double')
  unlabelled = single
  unlabelled%options = gts_options()
  call gts_score_solution(unlabelled, single%x * (1 + 1e-6_c_double), score, error)
  call expect('single precision scored without its options', error, GTS_OK)
  if (score%passed /= 0) call fail('without its options: judged as single')

  refused = gts_options_init()
  refused%seed = 0
  call gts_make(100, made, error, options=refused)
  call expect('seed 0', error, GTS_ARGUMENT)
  if (index(gts_message(error), 'seed 0') == 0) call fail('seed 0: '//gts_message(error))
  refused = gts_options_init()
  refused%condition = 10
  call gts_make(17, made, error, options=refused)
  call expect('order 17 of the rule''s solution', error, GTS_ARGUMENT)
  call stop_on_failures()
  print '(a)', 'every system on demand made, proved and judged as asked'

end program on_demand
