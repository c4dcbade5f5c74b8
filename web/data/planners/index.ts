// Importing this registers every planner, so a queued command of any type finds its planner.
import './sale';
import './catalogue';
import './customers';
import './orders';
import './invoices';
import './expenses';
import './bookings';
